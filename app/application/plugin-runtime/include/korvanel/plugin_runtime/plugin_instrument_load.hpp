#pragma once
// Loading an instrument plug-in into a new instrument node on the running
// engine: instantiate through the host, activate at the engine's sample rate,
// restore the saved state, build the node and hand it to the audio thread.
// Runs on a command thread under the engine state lock of the creation
// command. A failure leaves nothing behind: an instance that fails to activate
// or restore is destroyed and nothing is sent; plug-in failures read
// "audio io error: {Kind}: {message}", a refused send is the engine's error.

#include "korvanel/plugin_runtime/plugin_state_restore.hpp"

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_device/audio_device_info.hpp"
#include "daw/core/source_id.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/plugin_api/panic_counter.hpp"
#include "daw/plugin_api/plugin_host.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::plugin_runtime {

// What loading needs of the running audio engine: its device configuration
// and the master command ring to the audio thread.
class MasterCommandSink {
public:
    virtual ~MasterCommandSink() = default;
    [[nodiscard]] virtual daw::audio_device::DeviceConfig device_config() const = 0;
    // A refused command is dropped, with the plug-ins it owns.
    virtual std::expected<void, daw::audio_api::AudioError> send(daw::engine::MasterCommand command) = 0;
};

// What the creation command registers after the node went to the audio thread;
// the node keeps the instance, these are shared with it.
struct LoadedPluginInstrument {
    std::vector<daw::plugin_api::PluginParamMeta> params;
    std::shared_ptr<daw::plugin_api::PluginParamStore> param_store;
    daw::plugin_api::PanicCounterHandle panic_counter;
    std::unique_ptr<daw::plugin_api::PluginViewFactory> view_factory; // none without an editor
    std::shared_ptr<daw::plugin_api::ParamGestureQueue> gesture_queue;
    std::uint32_t latency_samples = 0;
    daw::plugin_api::PluginCapabilities capabilities;
};

[[nodiscard]] std::expected<LoadedPluginInstrument, daw::audio_api::AudioError> load_plugin_instrument(
    MasterCommandSink& engine, daw::plugin_api::PluginHost& host, daw::core::AudioSourceId source_id,
    std::string_view track_id, const daw::plugin_api::PluginIdentifier& identifier,
    std::optional<StateBytes> component_state, std::optional<StateBytes> controller_state, std::uint32_t max_block_size,
    std::string label);

} // namespace korvanel::plugin_runtime
