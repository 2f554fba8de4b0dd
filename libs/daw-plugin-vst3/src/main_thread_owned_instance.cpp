/*
 * Wraps a plug-in instance so that activation, deactivation and destruction run on the main
 * thread, while the remaining calls go straight to the instance on the caller's thread. For a
 * lifecycle call the instance moves into an owner shared with the queued job and moves back once
 * the job has answered. If the wait fails while the job is still using it, the instance is
 * quarantined and the wrapper stays empty. Forwarded calls reach it through held(), which treats
 * an empty wrapper as a fatal error; set_audio_input_role ignores one instead.
 */
#include "daw/plugin_vst3/main_thread_owned_instance.hpp"

#include "daw/plugin_vst3/instance_quarantine.hpp"
#include "daw/plugin_vst3/main_thread_call.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;

PluginError instance_not_returned() {
    return {PluginErrorKind::StateFailed, "VST3 main-thread activation did not return the instance"};
}

// The release job: destroys the instance on the main thread. Dropped unrun
// (a refused dispatch, an executor shutting down), it quarantines the owner
// instead, so the instance is never freed off the main thread.
class ReleaseJob {
public:
    explicit ReleaseJob(std::shared_ptr<InstanceOwner> owner) : owner_(std::move(owner)) {}
    // Moving empties the source, so of all the shells left behind while the job is passed along
    // only the final holder still has an owner to quarantine.
    ReleaseJob(ReleaseJob&& other) noexcept : owner_(std::move(other.owner_)) {}
    ReleaseJob& operator=(ReleaseJob&&) = delete;
    ~ReleaseJob() {
        // An owner still present here means that the job did not run.
        if (owner_) quarantine(std::move(owner_));
    }

    void operator()() {
        std::unique_ptr<plugin_api::PluginInstance> taken;
        {
            std::lock_guard lock(owner_->mutex);
            // Taken out under the lock but destroyed after it, so the plug-in's code does not run
            // with the mutex held.
            taken = std::move(owner_->instance);
        }
        // Marks the job as run; otherwise the destructor would quarantine an owner that is already
        // empty.
        owner_.reset();
        if (!taken) core::fatal_invariant("VST3 drop lifecycle owner is present");
        // The instance itself is freed when the local goes out of scope, still within this call on
        // the main thread.
        static_cast<void>(taken->destroy());
    }

private:
    std::shared_ptr<InstanceOwner> owner_;
};

} // namespace

MainThreadOwnedVst3PluginInstance::MainThreadOwnedVst3PluginInstance(
    std::shared_ptr<Vst3MainThreadExecutor> executor, std::unique_ptr<plugin_api::PluginInstance> instance,
    std::chrono::nanoseconds wait)
    : executor_(std::move(executor)), inner_(std::move(instance)), wait_(wait) {}

MainThreadOwnedVst3PluginInstance::~MainThreadOwnedVst3PluginInstance() {
    // Empty after destroy() or after a lifecycle call that left the instance in quarantine;
    // nothing remains to be released.
    if (!inner_) return;
    if (executor_->is_main_thread()) {
        static_cast<void>(inner_->destroy());
        inner_.reset();
        return;
    }
    // Off the main thread the instance is handed over without waiting for the result, so this
    // destructor is not held up by a busy main thread.
    auto owner = std::make_shared<InstanceOwner>();
    owner->instance = std::move(inner_);
    // A refusal drops the job, which quarantines the owner; its text is not needed.
    static_cast<void>(executor_->dispatch(ReleaseJob(std::move(owner))));
}

// The lifecycle calls and destroy() move inner_ out while they run, so a forwarded call must not
// overlap with them: it would find the wrapper empty and end in the fatal error.
plugin_api::PluginInstance& MainThreadOwnedVst3PluginInstance::held() const noexcept {
    if (!inner_) core::fatal_invariant("VST3 instance methods are not called after destroy");
    return *inner_;
}

std::expected<void, PluginError> MainThreadOwnedVst3PluginInstance::run_lifecycle(Lifecycle call,
                                                                                 std::uint32_t sample_rate,
                                                                                 std::uint32_t max_frames) {
    // An instance an earlier hung activation left with the main thread is
    // quarantined; a teardown that still deactivates it gets an error.
    if (!inner_) return std::unexpected(instance_not_returned());
    auto owner = std::make_shared<InstanceOwner>();
    owner->instance = std::move(inner_);
    // The job shares the owner and copies its other arguments, because it may run after this
    // function has timed out and returned.
    auto job = [owner, call, sample_rate, max_frames]() -> std::optional<std::expected<void, PluginError>> {
        // Held for the whole plug-in call. That is how the caller, after a failed wait, can tell
        // from try_lock whether the job is still inside the plug-in.
        std::lock_guard lock(owner->mutex);
        // A job that starts after the caller gave up and took the instance back finds the owner
        // empty and does nothing.
        if (!owner->instance) return std::nullopt;
        switch (call) {
        case Lifecycle::Activate: return owner->instance->activate(sample_rate, max_frames);
        case Lifecycle::ActivateOffline: return owner->instance->activate_offline(sample_rate, max_frames);
        case Lifecycle::Deactivate: return owner->instance->deactivate();
        }
        return std::nullopt;
    };
    // The result has three layers: the outer one says whether the job answered in time, the
    // optional whether it made a call, and the innermost is the plug-in's own answer.
    auto ruled = run_vst3_controller_main_thread_sync_with_timeout(executor_, "activation lifecycle", std::move(job),
                                                                   wait_);
    {
        // After a failed rule the job may still be inside the plug-in, holding
        // the owner: the instance then stays with it rather than the caller
        // waiting for a call that may never return. After an answer the job is
        // done with the owner.
        std::unique_lock lock(owner->mutex, std::defer_lock);
        if (ruled) {
            lock.lock();
        } else {
            // If the lock is free, the job is not inside the plug-in. The instance returns to the
            // wrapper, which stays usable even though the timeout is reported below.
            static_cast<void>(lock.try_lock());
        }
        if (lock.owns_lock()) inner_ = std::move(owner->instance);
    }
    if (!inner_) {
        std::fputs("[vst3] activation lifecycle left the instance with the main thread; quarantining this instance\n",
                   stderr);
        // The quarantine's reference outlasts the job's, so the instance is not freed when the
        // late call finally returns.
        quarantine(std::move(owner));
        return std::unexpected(instance_not_returned());
    }
    if (!ruled) return std::unexpected(std::move(ruled.error()));
    if (!*ruled) {
        return std::unexpected(
            PluginError{PluginErrorKind::StateFailed, "VST3 main-thread activation owner was already taken"});
    }
    return std::move(**ruled);
}

void MainThreadOwnedVst3PluginInstance::set_audio_input_role(plugin_api::AudioInputRole role) {
    // Does nothing once the instance is gone, unlike the calls that go through held().
    if (inner_) inner_->set_audio_input_role(role);
}

std::expected<void, PluginError> MainThreadOwnedVst3PluginInstance::activate(std::uint32_t sample_rate,
                                                                            std::uint32_t max_frames) {
    return run_lifecycle(Lifecycle::Activate, sample_rate, max_frames);
}

std::expected<void, PluginError> MainThreadOwnedVst3PluginInstance::activate_offline(std::uint32_t sample_rate,
                                                                                    std::uint32_t max_frames) {
    return run_lifecycle(Lifecycle::ActivateOffline, sample_rate, max_frames);
}

std::expected<void, PluginError> MainThreadOwnedVst3PluginInstance::deactivate() {
    // The Deactivate case reads neither the rate nor the frame count, so zeros are passed.
    return run_lifecycle(Lifecycle::Deactivate, 0, 0);
}

std::expected<void, PluginError> MainThreadOwnedVst3PluginInstance::destroy() {
    // Destroying twice, or after the instance went into quarantine, counts as success.
    if (!inner_) return {};
    auto owner = std::make_shared<InstanceOwner>();
    owner->instance = std::move(inner_);
    auto job = [owner]() -> std::expected<void, PluginError> {
        std::unique_ptr<plugin_api::PluginInstance> taken;
        {
            std::lock_guard lock(owner->mutex);
            taken = std::move(owner->instance);
        }
        // Reached when the waiting caller has already emptied the owner; its error has been
        // returned, so this result goes unread.
        if (!taken) return {};
        return taken->destroy();
    };
    auto ruled = run_vst3_controller_main_thread_sync_with_timeout(executor_, "destroy", std::move(job), wait_);
    if (ruled) return std::move(*ruled);
    // The job takes the instance out under the lock and calls the plug-in only
    // after releasing it; a busy lock means the job owns the instance now.
    // Emptied, so a job that starts later finds nothing to destroy.
    std::unique_ptr<plugin_api::PluginInstance> left;
    if (std::unique_lock lock(owner->mutex, std::try_to_lock); lock.owns_lock()) left = std::move(owner->instance);
    // Kept instead of destroyed here, because this thread need not be the main thread.
    if (left) quarantine(std::move(left));
    // This says that no answer arrived, not that the instance still exists: the job may be
    // destroying it at this moment. The wrapper is empty either way, so a repeated destroy()
    // returns success.
    return std::unexpected(PluginError{PluginErrorKind::DestroyFailed,
                                       "VST3 main-thread destroy dispatch failed: " + ruled.error().display()});
}

const plugin_api::PluginDescriptor& MainThreadOwnedVst3PluginInstance::descriptor() const noexcept {
    return held().descriptor();
}

std::expected<void, plugin_api::PluginProcessError> MainThreadOwnedVst3PluginInstance::process_audio(
    plugin_api::PluginProcessBlock& block) {
    // Runs directly on the calling thread, without a dispatch or a lock in this wrapper, so audio
    // does not wait for the main thread.
    return held().process_audio(block);
}

std::expected<void, plugin_api::PluginProcessError> MainThreadOwnedVst3PluginInstance::flush_pending_state_changes() {
    return held().flush_pending_state_changes();
}

std::expected<plugin_api::StateBytes, PluginError> MainThreadOwnedVst3PluginInstance::get_state() {
    return held().get_state();
}

std::expected<void, PluginError> MainThreadOwnedVst3PluginInstance::set_state(std::span<const std::uint8_t> state) {
    return held().set_state(state);
}

std::expected<std::optional<plugin_api::StateBytes>, PluginError>
MainThreadOwnedVst3PluginInstance::get_controller_state() {
    return held().get_controller_state();
}

std::expected<void, PluginError> MainThreadOwnedVst3PluginInstance::set_controller_state(
    std::span<const std::uint8_t> state) {
    return held().set_controller_state(state);
}

std::expected<plugin_api::PluginStateBundle, PluginError> MainThreadOwnedVst3PluginInstance::get_state_bundle() {
    return held().get_state_bundle();
}

std::expected<void, PluginError> MainThreadOwnedVst3PluginInstance::set_state_bundle(
    const plugin_api::PluginStateBundle& bundle) {
    return held().set_state_bundle(bundle);
}

std::shared_ptr<const plugin_api::LatencyReport> MainThreadOwnedVst3PluginInstance::latency_report() {
    return held().latency_report();
}

std::shared_ptr<plugin_api::PluginParamStore> MainThreadOwnedVst3PluginInstance::parameter_store() {
    return held().parameter_store();
}

std::shared_ptr<plugin_api::ParamGestureQueue> MainThreadOwnedVst3PluginInstance::gesture_queue() {
    return held().gesture_queue();
}

std::shared_ptr<plugin_api::ControllerParamSync> MainThreadOwnedVst3PluginInstance::controller_param_sync() {
    return held().controller_param_sync();
}

bool MainThreadOwnedVst3PluginInstance::set_parameter_normalized(std::uint32_t param_id, float value) noexcept {
    // A change without an offset is the same as one at frame 0 of the block.
    return held().set_parameter_normalized_at(param_id, 0, value);
}

bool MainThreadOwnedVst3PluginInstance::set_parameter_normalized_at(std::uint32_t param_id,
                                                                    std::uint32_t frame_offset, float value) noexcept {
    return held().set_parameter_normalized_at(param_id, frame_offset, value);
}

void MainThreadOwnedVst3PluginInstance::name_for_crash_report(std::string_view instance_id) {
    held().name_for_crash_report(instance_id);
}

std::unique_ptr<plugin_api::PluginViewFactory> MainThreadOwnedVst3PluginInstance::detach_view_factory() {
    return held().detach_view_factory();
}

} // namespace daw::plugin_vst3
