// The coordinator thread of an ARA bridge and the worker owner that starts
// its shutdown.

#include "ara_bridge_coordinator.hpp"

#include "daw/plugin_vst3/ara/musical_context_mailbox.hpp"
#include "daw/plugin_vst3/ara/playback_mailbox.hpp"
#include "daw/plugin_vst3/ara_bridge/worker_owner.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"

#include "daw/core/thread_name.hpp"
#include "daw/transport/process_timeline.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;
using Token = AraMainThreadSessionToken;

// Held for the thread's whole run: however it ends, it accepts no more work.
class AraBridgeCompletionGuard {
public:
    explicit AraBridgeCompletionGuard(std::shared_ptr<AraVst3BridgeControlState> state) noexcept
        : state_(std::move(state)) {}
    AraBridgeCompletionGuard(const AraBridgeCompletionGuard&) = delete;
    AraBridgeCompletionGuard& operator=(const AraBridgeCompletionGuard&) = delete;
    ~AraBridgeCompletionGuard() {
        state_->running.store(false, std::memory_order_release);
        state_->store_in_flight.store(false, std::memory_order_release);
    }

private:
    std::shared_ptr<AraVst3BridgeControlState> state_;
};

class AraCoordinator {
public:
    explicit AraCoordinator(AraCoordinatorStart start) : start_(std::move(start)) {}

    void run() {
        token_ = start_.token_slot->take();
        for (;;) {
            auto received = receive_ara_worker_command();
            if (std::holds_alternative<ChannelClosed>(received)) {
                // Every sender went without a shutdown: the session cannot be
                // torn down in order, so it is never dropped.
                if (token_) quarantine_shared_owner(std::shared_ptr<Token>(std::move(token_)));
                drain_playback();
                return;
            }
            auto& command = std::get<AraBridgeWorkerCommand>(received).value;
            if (auto* store = std::get_if<AraBridgeWorkerCommand::StoreArchive>(&command)) {
                store_archive(*store);
                continue;
            }
            // Nobody waits for the outcome: a shutdown never blocks the thread
            // that destroys the bridge, and a failed teardown has quarantined
            // what it could not tear down.
            static_cast<void>(shut_down(std::get<AraBridgeWorkerCommand::Shutdown>(command)));
            return;
        }
    }

private:
    // One pump tick, then up to 5 ms for a command, a tick after each wait.
    ChannelReceived<AraBridgeWorkerCommand> receive_ara_worker_command() {
        tick();
        for (;;) {
            auto received = start_.commands.receive_for(kAraCoordinatorTick);
            if (std::holds_alternative<ChannelClosed>(received)) return received;
            tick();
            if (!std::holds_alternative<ChannelTimedOut>(received)) return received;
        }
    }

    void drain_playback() { drainer_.drain_with_after_edge(*start_.state->playback, *start_.transport_sink); }

    // Playback requests every tick; at most one musical context, the newest.
    void tick() {
        drain_playback();
        if (!token_) return;
        MusicalContextMailbox& mailbox = *start_.state->musical_context;
        MusicalContextMailbox::TimelinePtr timeline = mailbox.take_current();
        if (timeline) {
            retry_.reset();
        } else {
            timeline = std::move(retry_);
        }
        if (!timeline) return;
        auto applied = start_.host.run_on_main_thread_sync(
            [token = token_.get(), module = start_.module, timeline]() -> std::expected<std::uint64_t, std::string> {
                const auto operations = module->lock_operations();
                return token->session(Token::Use::MusicalContextUpdate).update_musical_context(*timeline);
            });
        if (!applied) {
            // The main thread refused or did not answer: it is tried again on
            // the next tick unless a newer one arrives first.
            mailbox.record_failed();
            retry_ = std::move(timeline);
            return;
        }
        if (!*applied) {
            mailbox.record_failed();
            return;
        }
        mailbox.record_applied(**applied);
    }

    void store_archive(AraBridgeWorkerCommand::StoreArchive& store) {
        AraArchiveStoreOutcome outcome = ara_store::Failed{};
        if (token_) {
            auto stored =
                start_.host.run_on_main_thread_sync([token = token_.get(), module = start_.module,
                                                     limit = std::min(store.max_archive_bytes, kAraArchiveMaxBytes)] {
                    AraBoundSession& session = token->session(Token::Use::ArchiveStore);
                    const auto operations = module->lock_operations();
                    return session.store_archive(limit);
                });
            if (stored) outcome = std::move(*stored);
        }
        start_.state->store_in_flight.store(false, std::memory_order_release);
        // A requester that stopped waiting drops the archive here.
        static_cast<void>(store.reply.try_send(std::move(outcome)));
    }

    std::expected<void, PluginError> shut_down(AraBridgeWorkerCommand::Shutdown& shutdown) {
        shutdown.lease->wait_until_idle();
        std::expected<void, PluginError> torn_down;
        if (token_) {
            torn_down = start_.host.teardown_ara_on_main_thread(std::move(shutdown.companion), std::move(token_),
                                                                start_.module);
        } else {
            // Without its session the companion cannot be torn down in order.
            quarantine(std::move(shutdown.companion));
            torn_down = std::unexpected(
                PluginError{PluginErrorKind::DestroyFailed, "ARA session token missing; companion was quarantined"});
        }
        drain_playback();
        return torn_down;
    }

    AraCoordinatorStart start_;
    PlaybackMailboxDrainer drainer_; // its batch is reserved once
    std::unique_ptr<Token> token_;
    MusicalContextMailbox::TimelinePtr retry_;
};

} // namespace

std::thread start_ara_coordinator(AraCoordinatorStart start) {
    // Counted until the thread has ended, so that the exit's service waits for its teardown.
    ExitMainThread::RunningCoordinator running(start.host.exit_main_thread());
    return std::thread([start = std::move(start), running = std::move(running)]() mutable {
        core::set_current_thread_role("ara-model");
        ExitMainThread::enter_coordinator_thread();
        const AraBridgeCompletionGuard guard(start.state);
        AraCoordinator(std::move(start)).run();
    });
}

AraBridgeWorkerOwner::~AraBridgeWorkerOwner() {
    if (state_) state_->commands.close();
    if (thread_.joinable()) thread_.detach();
}

std::expected<void, PluginError> AraBridgeWorkerOwner::shutdown_detached(
    AraBridgeWorkerOwner owner, std::unique_ptr<plugin_api::PluginInstance> companion,
    std::shared_ptr<AraBridgeViewLease> lease) {
    owner.state_->running.store(false, std::memory_order_release);
    auto refused = owner.state_->commands.try_send(
        AraBridgeWorkerCommand{AraBridgeWorkerCommand::Shutdown{std::move(companion), std::move(lease)}});
    if (!refused) return {};
    // The companion's document is still bound: it is never destroyed.
    quarantine(std::move(std::get<AraBridgeWorkerCommand::Shutdown>(refused->value.value).companion));
    const char* const message = refused->failure == ChannelSendFailure::Full
                                    ? "ARA model worker command queue is full; plug-in instance was quarantined"
                                    : "ARA model worker command channel disconnected; plug-in instance was quarantined";
    return std::unexpected(PluginError{PluginErrorKind::DestroyFailed, message});
}

} // namespace daw::plugin_vst3
