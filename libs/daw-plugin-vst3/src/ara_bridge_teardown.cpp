// The ordered teardowns of a companion and its ARA session, and the host's
// main-thread step that runs the bridge teardown for the coordinator.

#include "daw/plugin_vst3/ara_bridge/teardown.hpp"

#include "daw/plugin_vst3/instance_quarantine.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include <mutex>
#include <string>
#include <utility>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;

// What opens the error of each failed phase.
struct PhaseFailureTexts {
    // Each text already says what was quarantined, so it has to match what tear_down_in_order does
    // for that phase.
    std::string prepare;
    std::string destroy_controller;
    std::string release_entry_points;
};

PluginError destroy_failed(const std::string& prefix, const std::string& phase_error) {
    return {PluginErrorKind::DestroyFailed, prefix + phase_error};
}

// `phases(session)` is the session's teardown interface; `Session` is what
// owns the session and is quarantined or dropped whole.
template <class Session, class Phases>
std::expected<void, PluginError> tear_down_in_order(std::unique_ptr<plugin_api::PluginInstance> companion,
                                                    std::unique_ptr<Session> session, Phases phases,
                                                    const PhaseFailureTexts& texts) {
    // A failed deactivation does not stop the teardown; its result is kept and returned only once
    // everything else is done. Companion and session are dereferenced unchecked and must not be
    // null.
    auto deactivated = companion->deactivate();
    // For failures while the companion still exists: neither owner may be destroyed then, since
    // the session may still refer to the companion.
    const auto quarantine_both = [&] {
        quarantine(std::move(companion));
        quarantine_shared_owner(std::shared_ptr<Session>(std::move(session)));
    };
    if (auto prepared = phases(*session).prepare_companion_destroy(); !prepared) {
        quarantine_both();
        return std::unexpected(destroy_failed(texts.prepare, prepared.error()));
    }
    // The document controller has to go while the companion is still alive, hence before destroy()
    // and reset() below.
    if (auto destroyed = phases(*session).destroy_document_controller_before_companion(); !destroyed) {
        quarantine_both();
        return std::unexpected(destroy_failed(texts.destroy_controller, destroyed.error()));
    }
    // This result is also held back, so that the entry points are released even when destroy()
    // reports an error.
    auto destroyed = companion->destroy();
    companion.reset();
    // Runs after the companion is gone, which is why a failure here leaves only the session to
    // quarantine.
    if (auto released = phases(*session).release_companion_entry_points(); !released) {
        quarantine_shared_owner(std::shared_ptr<Session>(std::move(session)));
        return std::unexpected(destroy_failed(texts.release_entry_points, released.error()));
    }
    session.reset();
    // With all phases done, the earlier error wins: if both deactivate() and destroy() failed, the
    // deactivation error is returned. A failed phase above returns its own error instead of
    // either.
    if (!deactivated) return deactivated;
    return destroyed;
}

// Where the companion and the token wait for the main-thread part; whoever
// takes them out owns them.
struct AraTeardownSlot {
    std::mutex mutex;
    std::unique_ptr<plugin_api::PluginInstance> companion;
    std::unique_ptr<AraMainThreadSessionToken> token;
};

} // namespace

// Used for a session that never reached a token, bound or not. It takes no module lock and checks
// no thread, so the caller must hold the lock and be on the main thread.
std::expected<void, PluginError> teardown_failed_ara_initialization_on_main_thread(
    std::unique_ptr<Vst3PluginInstance> companion, std::unique_ptr<AraPhasedTeardownSession> session,
    std::string_view label) {
    // The label opens each phase text, so "ARA bind failure cleanup" yields "ARA bind failure
    // cleanup: graph cleanup failed; owners quarantined: " followed by the phase error.
    const std::string prefix(label);
    return tear_down_in_order(
        std::move(companion), std::move(session),
        [](AraPhasedTeardownSession& phased) -> AraPhasedTeardownSession& { return phased; },
        PhaseFailureTexts{prefix + ": graph cleanup failed; owners quarantined: ",
                          prefix + ": Document Controller destroy failed; owners quarantined: ",
                          prefix + ": entry-point release failed; session quarantined: "});
}

// The caller holds the module's operation lock here too. Token and session are one owner, so they
// are quarantined or dropped together.
std::expected<void, PluginError> teardown_ara_document_before_companion_on_main_thread(
    std::unique_ptr<plugin_api::PluginInstance> companion, std::unique_ptr<AraMainThreadSessionToken> token) {
    return tear_down_in_order(
        std::move(companion), std::move(token),
        [](AraMainThreadSessionToken& held) -> AraPhasedTeardownSession& {
            // Each phase fetches the session anew through the token, which repeats the thread
            // check every time.
            return held.session(AraMainThreadSessionToken::Use::Teardown);
        },
        PhaseFailureTexts{"ARA companion destroy preparation failed; instance/session quarantined: ",
                          "ARA Document Controller destroy failed; instance/session quarantined: ",
                          "ARA companion entry-point release failed; session quarantined: "});
}

std::expected<void, PluginError> Vst3Host::teardown_ara_on_main_thread(
    std::unique_ptr<plugin_api::PluginInstance> companion, std::unique_ptr<AraMainThreadSessionToken> token,
    std::shared_ptr<Vst3Module> module) const {
    // Shared with the queued part, so the slot stays valid even if that part runs after this call
    // has returned.
    auto slot = std::make_shared<AraTeardownSlot>();
    slot->companion = std::move(companion);
    slot->token = std::move(token);
    // The captured module reference keeps the module alive for the lock and for the companion's
    // destruction.
    auto ruled = run_on_main_thread_sync([slot, module]() -> std::expected<void, PluginError> {
        std::unique_ptr<plugin_api::PluginInstance> held_companion;
        std::unique_ptr<AraMainThreadSessionToken> held_token;
        {
            // The lock covers only the handover, not the teardown. Whichever side gets it first
            // takes both owners, and the other side finds null pointers.
            std::lock_guard lock(slot->mutex);
            held_companion = std::move(slot->companion);
            held_token = std::move(slot->token);
        }
        // A part that starts after its caller gave up finds nothing.
        if (!held_companion || !held_token) return {};
        const auto operations = module->lock_operations();
        return teardown_ara_document_before_companion_on_main_thread(std::move(held_companion), std::move(held_token));
    });
    // The outer result says whether the part ran to its end for this caller, the inner one how the
    // teardown went.
    if (ruled) return std::move(*ruled);
    // Never dropped here, off the main thread, and never by a late part.
    {
        // Reached when the main-thread call itself failed. The null checks matter, because the
        // part may already have taken the owners out.
        std::lock_guard lock(slot->mutex);
        if (slot->companion) quarantine(std::move(slot->companion));
        if (slot->token) quarantine_shared_owner(std::shared_ptr<AraMainThreadSessionToken>(std::move(slot->token)));
    }
    return std::unexpected(
        PluginError{PluginErrorKind::DestroyFailed,
                    "ARA main-thread teardown failed; instance/session quarantined: " + ruled.error().display()});
}

} // namespace daw::plugin_vst3
