// Instantiating a plug-in as an ARA bridge: the main-thread step, then either
// a plain instance (with a fresh companion after a torn-down attempt) or the
// bridge instance with its coordinator thread.

#include "ara_bridge_coordinator.hpp"
#include "ara_bridge_main_thread_step.hpp"

#include "daw/plugin_vst3/ara_bridge/bridge_instance.hpp"
#include "daw/plugin_vst3/ara_bridge/instantiation.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"
#include "daw/plugin_vst3/main_thread_owned_instance.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;
using Instantiated = std::expected<AraVst3BridgeInstantiation, PluginError>;

PluginError invalid_model(const std::string& why) {
    return {PluginErrorKind::InvalidIdentifier, "invalid ARA bridge model: " + why};
}

} // namespace

// Works in three stages: checks on the calling thread, one synchronous step on the main thread
// that yields a companion and perhaps a session token, then the assembly here. With a token the
// result is a bridge instance and its control; without one it is a plain instance and no control.
Instantiated Vst3Host::instantiate_ara_bridge_with_archive(
    const plugin_api::PluginIdentifier& identifier, std::uint32_t known_roles, std::uint32_t assigned_roles,
    AraBridgeDocumentSpec spec, std::optional<AraArchive> archive,
    std::shared_ptr<const transport::ProcessTimeline> timeline,
    std::shared_ptr<plugin_api::PluginTransportRequestSink> transport_sink) const {
    if (auto valid = spec.validate(); !valid) return std::unexpected(invalid_model(valid.error()));
    if (!timeline) return std::unexpected(invalid_model("no process timeline for the first musical context"));
    if (!transport_sink) return std::unexpected(invalid_model("no transport request sink for playback requests"));
    // The same mailbox goes to the main-thread step and later into the control state, so requests
    // left there during the step are still there for the coordinator's first drain.
    auto playback = std::make_shared<PlaybackMailbox>();
    // This and the revision are read now because the archive and timeline are moved into the
    // request below.
    const bool archived = archive.has_value();
    const std::uint64_t revision = timeline->revision();

    auto stepped =
        run_on_main_thread_sync([host = *this, playback,
                                 request = AraBridgeRequest{identifier, known_roles, assigned_roles, std::move(spec),
                                                            std::move(archive), std::move(timeline)}]() mutable {
            return run_ara_main_thread_step(host, std::move(request), std::move(playback));
        });
    // There are two layers of failure: the outer one means the main thread gave no result, the
    // inner one is the step's own error.
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) return std::unexpected(std::move(stepped->error()));
    AraMainThreadInitialization initialization = std::move(**stepped);
    const std::shared_ptr<Vst3MainThreadExecutor> executor = main_thread_executor();

    std::unique_ptr<Vst3PluginInstance> companion = std::move(initialization.companion);
    std::unique_ptr<AraMainThreadSessionToken> token = std::move(initialization.token);
    // No token means no ARA session. With `fallback` set, a new plain instance is made on the main
    // thread and takes the place of the step's companion; otherwise that companion is used as it
    // is.
    if (!token) {
        if (initialization.fallback) {
            auto fresh =
                run_on_main_thread_sync([host = *this, identifier] { return host.instantiate_mapped(identifier); });
            if (!fresh) return std::unexpected(std::move(fresh.error()));
            if (!*fresh) return std::unexpected(std::move(fresh->error()));
            companion = std::move(**fresh);
        }
        if (!companion) {
            return std::unexpected(
                PluginError{PluginErrorKind::InstantiateFailed, "ARA fallback returned no VST3 instance"});
        }
        // Without a session nothing was restored, so an archive that was passed in is reported as
        // not restored rather than as absent.
        AraArchiveRestoreOutcome restore = ara_restore::NoArchive{};
        if (archived) restore = ara_restore::NotRestored{};
        return AraVst3BridgeInstantiation{
            std::move(restore), std::move(initialization.outcome),
            std::make_unique<MainThreadOwnedVst3PluginInstance>(executor, std::move(companion), main_thread_wait_),
            std::nullopt};
    }
    if (!companion) {
        // Kept, never closed here: this is not the session's thread.
        quarantine_shared_owner(std::shared_ptr<AraMainThreadSessionToken>(std::move(token)));
        return std::unexpected(
            PluginError{PluginErrorKind::InstantiateFailed, "ARA main-thread session has no companion VST3 instance"});
    }

    // The sending end goes into the shared state, where the control and the worker owner use it;
    // the receiving end belongs to the coordinator alone.
    auto [commands, received] = make_bounded_channel<AraBridgeWorkerCommand>(kAraWorkerCommandCapacity);
    // The main thread's ID is kept so that a store requested from that thread can be refused. The
    // context mailbox starts from the revision of the timeline the step was given.
    auto state = std::make_shared<AraVst3BridgeControlState>(std::move(commands), initialization.main_thread,
                                                             std::move(playback),
                                                             std::make_shared<MusicalContextMailbox>(revision));
    // The token travels in a shared slot because a failed thread start drops everything passed to
    // it; the slot held here lets the handler below get the token back.
    auto token_slot = std::make_shared<AraSessionTokenSlot>(std::move(token));
    auto lease = AraBridgeViewLease::create();
    const std::shared_ptr<Vst3Module> module = module_of(*companion);
    std::thread coordinator;
    try {
        coordinator = start_ara_coordinator(
            AraCoordinatorStart{std::move(received), state, token_slot, *this, module, std::move(transport_sink)});
    } catch (const std::system_error& error) {
        // The coordinator never ran, so a token still in the slot is torn down together with the
        // companion on the main thread. With an empty slot only the companion is destroyed. Either
        // way the caller gets the thread's start error, not the result of the cleanup.
        if (auto back = token_slot->take()) {
            static_cast<void>(teardown_ara_on_main_thread(std::move(companion), std::move(back), module));
        } else {
            static_cast<void>(destroy_instance_on_main_thread(std::move(companion)));
        }
        return std::unexpected(PluginError{PluginErrorKind::InstantiateFailed,
                                           std::string("failed to spawn ARA coordinator worker: ") + error.what()});
    }
    // The companion is moved into the bridge only after the thread has started, since the handler
    // above still needs it.
    auto bridge = std::make_unique<AraBridgeOwnedPluginInstance>(
        AraBridgeWorkerOwner(state, std::move(coordinator)),
        std::make_unique<MainThreadOwnedVst3PluginInstance>(executor, std::move(companion), main_thread_wait_),
        std::move(lease));
    // The step must have filled `restore` whenever it returned a token, as it is dereferenced
    // unchecked. The control takes over this function's reference to the state; the worker owner
    // and the coordinator hold their own.
    return AraVst3BridgeInstantiation{std::move(*initialization.restore), std::move(initialization.outcome),
                                      std::move(bridge), AraVst3BridgeControl(std::move(state))};
}

} // namespace daw::plugin_vst3
