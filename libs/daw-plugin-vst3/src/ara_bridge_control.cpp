/*
 * Passes requests to the ARA model worker through the state shared with it. A timeline is only
 * left in the musical context mailbox, while an archive store goes through the command queue and
 * waits for an answer on its own reply channel. Both are refused once `running` is false, and
 * `store_in_flight` lets one store through at a time.
 */
#include "daw/plugin_vst3/ara_bridge/bridge_control.hpp"

#include <algorithm>
#include <string>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;

PluginError control_error(std::string message) { return {PluginErrorKind::Other, std::move(message)}; }

PluginError not_running() { return control_error("ARA model worker is not running"); }

} // namespace

std::expected<std::uint8_t, PluginError> AraVst3BridgeControl::update_musical_context(
    std::shared_ptr<const transport::ProcessTimeline> timeline) const {
    if (!running()) return std::unexpected(not_running());
    return state_->musical_context->submit(std::move(timeline));
}

std::expected<AraArchiveStoreOutcome, PluginError> AraVst3BridgeControl::store_archive_with_timeout(
    std::chrono::nanoseconds timeout) const {
    // A longer wait is cut to the maximum; a shorter one is kept.
    return store_archive_with_limit_and_timeout(
        std::min(timeout, std::chrono::duration_cast<std::chrono::nanoseconds>(kAraArchiveStoreMaxWait)));
}

std::expected<AraArchiveStoreOutcome, PluginError> AraVst3BridgeControl::store_archive_with_limit_and_timeout(
    std::chrono::nanoseconds timeout) const {
    if (!running()) return std::unexpected(not_running());
    // The worker runs the store on the main thread, so a main thread waiting here would hold up
    // the very work it waits for.
    if (std::this_thread::get_id() == state_->main_thread) {
        return std::unexpected(control_error("ARA archive store cannot synchronously wait on its model worker"));
    }
    // The exchange tests and claims the flag in one step, so of two racing callers only one sees
    // false and goes on.
    if (state_->store_in_flight.exchange(true, std::memory_order_acq_rel)) {
        return std::unexpected(control_error("ARA archive store busy: another request is still in flight"));
    }
    // One slot fits the single outcome, so the worker can post it without waiting for this thread
    // to read.
    auto [reply, answer] = make_bounded_channel<AraArchiveStoreOutcome>(1);
    if (auto refused = state_->commands.try_send(
            AraBridgeWorkerCommand{AraBridgeWorkerCommand::StoreArchive{std::move(reply), kAraArchiveMaxBytes}})) {
        // The worker never got this command and will not clear the flag for it; left set, it would
        // keep refusing stores while the worker runs.
        state_->store_in_flight.store(false, std::memory_order_release);
        return std::unexpected(control_error(refused->failure == ChannelSendFailure::Full
                                                 ? "ARA archive store busy: model worker command queue is full"
                                                 : "ARA model worker command channel disconnected"));
    }
    // On a timeout the flag stays set: the coordinator clears it once it has
    // finished this store, so no second store overlaps it.
    auto received = answer.receive_for(timeout);
    if (auto* outcome = std::get_if<AraArchiveStoreOutcome>(&received)) return std::move(*outcome);
    if (std::holds_alternative<ChannelClosed>(received)) {
        return std::unexpected(control_error("ARA model worker exited before archive store acknowledgement"));
    }
    return std::unexpected(control_error("ARA archive store timed out waiting for the model worker"));
}

} // namespace daw::plugin_vst3
