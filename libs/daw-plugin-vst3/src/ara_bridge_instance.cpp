/*
 * Wraps a companion plug-in instance so that its teardown goes through the ARA model worker. While
 * the companion is held, calls are forwarded to it; afterwards they fail or do nothing. `destroy`
 * and the destructor both begin closing the view lease and hand the companion to the worker with a
 * shutdown command, without waiting for the teardown. The lease ties the editors to that teardown:
 * a view factory is handed out only with a permit, and the worker waits until the lease is idle.
 */
#include "daw/plugin_vst3/ara_bridge/bridge_instance.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;
using plugin_api::PluginProcessError;

// The operation is placed inside the sentence: "activate" gives "cannot activate an ARA plug-in
// after it was destroyed". The kind is DestroyFailed whichever call was refused.
PluginError after_destroy(std::string_view operation) {
    return {PluginErrorKind::DestroyFailed,
            "cannot " + std::string(operation) + " an ARA plug-in after it was destroyed"};
}

// A compile-time value with no message to build, so the audio calls can return it without
// allocating.
constexpr PluginProcessError kDestroyed{PluginProcessError::kBridgeInstanceDestroyed};

} // namespace

// The descriptor and parameter store are read through the `companion` argument, so they must be
// initialized before `companion_` takes it over; the gesture queue and controller sync are read
// through `companion_` and must come after it. The order of declaration in the class decides this,
// not the order of this list. The companion must not be null.
AraBridgeOwnedPluginInstance::AraBridgeOwnedPluginInstance(AraBridgeWorkerOwner worker,
                                                           std::unique_ptr<plugin_api::PluginInstance> companion,
                                                           std::shared_ptr<AraBridgeViewLease> lease)
    : worker_(std::move(worker)), descriptor_(companion->descriptor()), param_store_(companion->parameter_store()),
      lease_(std::move(lease)), companion_(std::move(companion)), gesture_queue_(companion_->gesture_queue()),
      controller_sync_(companion_->controller_param_sync()) {}

AraBridgeOwnedPluginInstance::~AraBridgeOwnedPluginInstance() {
    if (destroyed_) return;
    // Open views do not stop a destructor, so their count is dropped; the worker does the waiting
    // before it tears anything down.
    static_cast<void>(lease_->begin_closing());
    if (worker_ && companion_) {
        // The result can be dropped because a refused shutdown has already quarantined the
        // companion.
        static_cast<void>(AraBridgeWorkerOwner::shutdown_detached(std::move(*worker_), std::move(companion_), lease_));
    }
}

void AraBridgeOwnedPluginInstance::set_audio_input_role(plugin_api::AudioInputRole role) {
    if (companion_) companion_->set_audio_input_role(role);
}

std::expected<void, PluginError> AraBridgeOwnedPluginInstance::activate(std::uint32_t sample_rate,
                                                                        std::uint32_t max_frames) {
    if (!companion_) return std::unexpected(after_destroy("activate"));
    return companion_->activate(sample_rate, max_frames);
}

std::expected<void, PluginError> AraBridgeOwnedPluginInstance::activate_offline(std::uint32_t sample_rate,
                                                                                std::uint32_t max_frames) {
    if (!companion_) return std::unexpected(after_destroy("activate offline"));
    return companion_->activate_offline(sample_rate, max_frames);
}

std::expected<void, PluginError> AraBridgeOwnedPluginInstance::deactivate() {
    if (!companion_) {
        // Deactivating after a completed `destroy` counts as success, since the companion has been
        // given away and there is nothing left to stop.
        if (destroyed_) return {};
        return std::unexpected(after_destroy("deactivate"));
    }
    return companion_->deactivate();
}

std::expected<void, PluginProcessError> AraBridgeOwnedPluginInstance::process_audio(
    plugin_api::PluginProcessBlock& block) {
    if (!companion_) return std::unexpected(kDestroyed);
    return companion_->process_audio(block);
}

std::expected<void, PluginProcessError> AraBridgeOwnedPluginInstance::flush_pending_state_changes() {
    if (!companion_) return std::unexpected(kDestroyed);
    return companion_->flush_pending_state_changes();
}

std::expected<plugin_api::StateBytes, PluginError> AraBridgeOwnedPluginInstance::get_state() {
    if (!companion_) return std::unexpected(after_destroy("get state"));
    return companion_->get_state();
}

std::expected<void, PluginError> AraBridgeOwnedPluginInstance::set_state(std::span<const std::uint8_t> state) {
    if (!companion_) return std::unexpected(after_destroy("set state"));
    return companion_->set_state(state);
}

std::expected<std::optional<plugin_api::StateBytes>, PluginError> AraBridgeOwnedPluginInstance::get_controller_state() {
    if (!companion_) return std::unexpected(after_destroy("get controller state"));
    return companion_->get_controller_state();
}

std::expected<void, PluginError> AraBridgeOwnedPluginInstance::set_controller_state(
    std::span<const std::uint8_t> state) {
    if (!companion_) return std::unexpected(after_destroy("set controller state"));
    return companion_->set_controller_state(state);
}

std::expected<plugin_api::PluginStateBundle, PluginError> AraBridgeOwnedPluginInstance::get_state_bundle() {
    if (!companion_) return std::unexpected(after_destroy("get state bundle"));
    return companion_->get_state_bundle();
}

std::expected<void, PluginError> AraBridgeOwnedPluginInstance::set_state_bundle(
    const plugin_api::PluginStateBundle& bundle) {
    if (!companion_) return std::unexpected(after_destroy("set state bundle"));
    return companion_->set_state_bundle(bundle);
}

bool AraBridgeOwnedPluginInstance::set_parameter_normalized(std::uint32_t param_id, float value) noexcept {
    return companion_ && companion_->set_parameter_normalized(param_id, value);
}

bool AraBridgeOwnedPluginInstance::set_parameter_normalized_at(std::uint32_t param_id, std::uint32_t frame_offset,
                                                               float value) noexcept {
    return companion_ && companion_->set_parameter_normalized_at(param_id, frame_offset, value);
}

void AraBridgeOwnedPluginInstance::name_for_crash_report(std::string_view instance_id) {
    if (companion_) companion_->name_for_crash_report(instance_id);
}

std::unique_ptr<plugin_api::PluginViewFactory> AraBridgeOwnedPluginInstance::detach_view_factory() {
    if (!companion_) return nullptr;
    // The permit comes first, so a lease that grants none ends the call before the companion gives
    // up its factory. It then moves into the wrapper along with the factory; when the companion
    // has no factory, the permit is dropped on return.
    auto permit = lease_->acquire_factory();
    if (!permit) return nullptr;
    auto inner = companion_->detach_view_factory();
    if (!inner) return nullptr;
    return std::make_unique<AraBridgeViewFactory>(std::move(inner), std::move(*permit));
}

std::expected<void, PluginError> AraBridgeOwnedPluginInstance::destroy() {
    if (destroyed_) return {};
    // Open views refuse the call before anything is moved, so the worker and companion stay here
    // and a later call can succeed. With 2 open the message asks to close 2 views; with 0 the
    // shutdown goes on.
    if (const std::uint64_t open = lease_->begin_closing(); open > 0) {
        return std::unexpected(
            PluginError{PluginErrorKind::DestroyFailed,
                        "close " + std::to_string(open) + " active ARA plug-in editor view(s) before destroy"});
    }
    if (!worker_) return std::unexpected(after_destroy("destroy"));
    AraBridgeWorkerOwner worker = std::move(*worker_);
    // A moved-from optional still counts as filled, so it is emptied by hand; the destructor and a
    // repeated `destroy` then see that the worker is gone.
    worker_.reset();
    if (!companion_) return std::unexpected(after_destroy("destroy"));
    auto shut_down = AraBridgeWorkerOwner::shutdown_detached(std::move(worker), std::move(companion_), lease_);
    // Set even when the shutdown was refused: the companion is by then either queued or
    // quarantined, so a second call has nothing to do and returns success.
    destroyed_ = true;
    return shut_down;
}

} // namespace daw::plugin_vst3
