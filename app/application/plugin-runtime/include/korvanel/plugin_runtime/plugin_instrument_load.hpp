#pragma once
// Loading an instrument plug-in into a new instrument node: instantiate
// through the host, activate at the engine's sample rate, restore the saved
// state, and build the node with the command that hands it to the audio
// thread. The caller sends that command, with whatever must reach the engine
// in the same step; one refused for good has its plug-in destroyed with
// `destroy_owned_plugins_on_control_thread`. Runs on the creation command's
// thread. A failure leaves nothing behind: an instance that fails to activate
// or restore is destroyed; plug-in failures read "audio io error: {Kind}: {message}".

#include "korvanel/plugin_runtime/plugin_state_restore.hpp"

#include "daw/audio_api/audio_error.hpp"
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

// The command that adds the node, and what the creation command registers
// once the engine took it; the node keeps the instance, these are shared with it.
struct LoadedPluginInstrument {
    daw::engine::MasterCommand::AddInstrumentSource add;
    std::vector<daw::plugin_api::PluginParamMeta> params;
    std::shared_ptr<daw::plugin_api::PluginParamStore> param_store;
    std::shared_ptr<daw::plugin_api::ControllerParamSync> controller_sync; // may be null
    daw::plugin_api::PanicCounterHandle panic_counter;
    std::unique_ptr<daw::plugin_api::PluginViewFactory> view_factory; // none without an editor
    std::shared_ptr<daw::plugin_api::ParamGestureQueue> gesture_queue;
    std::uint32_t latency_samples = 0;
    std::shared_ptr<const daw::plugin_api::LatencyReport> latency_report; // none when it cannot change
    daw::plugin_api::PluginCapabilities capabilities;
    std::string class_name; // the plug-in class's own name
};

[[nodiscard]] std::expected<LoadedPluginInstrument, daw::audio_api::AudioError> load_plugin_instrument(
    daw::plugin_api::PluginHost& host, daw::core::AudioSourceId source_id, std::string_view instance_id,
    std::string_view track_id, const daw::plugin_api::PluginIdentifier& identifier,
    std::optional<StateBytes> component_state,
    std::optional<StateBytes> controller_state, std::uint32_t sample_rate, std::uint32_t max_block_size,
    std::string label);

} // namespace korvanel::plugin_runtime
