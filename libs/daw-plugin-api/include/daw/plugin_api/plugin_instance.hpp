#pragma once
// One live plug-in instance, whatever its format, as the engine holds it: an
// owned object with one holder at a time, which makes every call. The audio
// thread calls `process_audio`, `flush_pending_state_changes` and
// `set_parameter_normalized(_at)` while the instance sits in a chain or node;
// control threads make the other calls. Lifecycle, state and view calls fail
// with `PluginError`; process calls with a bare `PluginProcessError` code.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "daw/plugin_api/controller_param_sync.hpp"
#include "daw/plugin_api/latency_report.hpp"
#include "daw/plugin_api/param_gesture_queue.hpp"
#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_info.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"
#include "daw/plugin_api/plugin_process_block.hpp"
#include "daw/plugin_api/plugin_state_bundle.hpp"
#include "daw/plugin_api/plugin_view.hpp"

namespace daw::plugin_api {

using StateBytes = std::vector<std::uint8_t>;

// What the host's audio input is to an instance: the signal an insert
// processes, or the side chain an instrument hears beside its notes.
enum class AudioInputRole : std::uint8_t { Main, SideChain };

class PluginInstance {
public:
    virtual ~PluginInstance() = default;

    // Never fails. Only activation changes it: its latency is what the
    // plug-in answers once set up and active.
    [[nodiscard]] virtual const PluginDescriptor& descriptor() const noexcept = 0;

    // Where the next activations feed the host's audio input; `Main` until set.
    // A format without such a choice ignores it.
    virtual void set_audio_input_role(AudioInputRole role) { static_cast<void>(role); }
    virtual std::expected<void, PluginError> activate(std::uint32_t sample_rate, std::uint32_t max_frames) = 0;
    // The same, telling the plug-in it renders faster than real time.
    virtual std::expected<void, PluginError> activate_offline(std::uint32_t sample_rate, std::uint32_t max_frames) = 0;
    virtual std::expected<void, PluginError> deactivate() = 0;

    // Audio thread. Renders one block and must not allocate, lock or block. It is
    // not `noexcept` on purpose: plug-in code may throw, and callers contain that.
    virtual std::expected<void, PluginProcessError> process_audio(PluginProcessBlock& block) = 0;
    // Audio thread: hands parameter values set since the last process call to the plug-in.
    virtual std::expected<void, PluginProcessError> flush_pending_state_changes() = 0;

    virtual std::expected<StateBytes, PluginError> get_state() = 0;
    virtual std::expected<void, PluginError> set_state(std::span<const std::uint8_t> state) = 0;
    // None when the instance has no separate edit controller.
    virtual std::expected<std::optional<StateBytes>, PluginError> get_controller_state() = 0;
    virtual std::expected<void, PluginError> set_controller_state(std::span<const std::uint8_t> state) = 0;
    virtual std::expected<PluginStateBundle, PluginError> get_state_bundle() = 0;
    // Restores the component state, then the controller state when the bundle has one.
    virtual std::expected<void, PluginError> set_state_bundle(const PluginStateBundle& bundle) = 0;

    // The latency the plug-in answers now, kept up to date when it changes
    // while the instance runs; none for an instance whose latency changes only
    // when its owner activates it.
    [[nodiscard]] virtual std::shared_ptr<const LatencyReport> latency_report() { return nullptr; }

    // New references to the same shared objects on every call.
    [[nodiscard]] virtual std::shared_ptr<PluginParamStore> parameter_store() = 0;
    [[nodiscard]] virtual std::shared_ptr<ParamGestureQueue> gesture_queue() = 0;
    // The same shared object on every call; none for a format whose editing
    // side needs no telling.
    [[nodiscard]] virtual std::shared_ptr<ControllerParamSync> controller_param_sync() { return nullptr; }

    // Audio thread. `set_parameter_normalized_at` with frame offset 0.
    virtual bool set_parameter_normalized(std::uint32_t param_id, float value) noexcept {
        return set_parameter_normalized_at(param_id, 0, value);
    }
    // Audio thread. Writes the store at once and queues the value for the next
    // processed block at `frame_offset`; false for an unknown id.
    virtual bool set_parameter_normalized_at(std::uint32_t param_id, std::uint32_t frame_offset,
                                             float value) noexcept = 0;

    // Off the audio thread, before the instance goes to it: the id the crash
    // line names it by (daw/plugin_api/plugin_crash_report.hpp); an instance
    // of a format that marks no calls ignores it.
    virtual void name_for_crash_report(std::string_view instance_id) { static_cast<void>(instance_id); }

    // The editor's factory the first time; none afterwards or without an editor.
    [[nodiscard]] virtual std::unique_ptr<PluginViewFactory> detach_view_factory() = 0;

    // Releases the plug-in; nothing but `destroy` may be called afterwards.
    virtual std::expected<void, PluginError> destroy() = 0;
};

} // namespace daw::plugin_api
