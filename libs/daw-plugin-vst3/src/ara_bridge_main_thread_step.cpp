/*
 * Walks a new companion through a chain of steps that can each end the run, moving one ARA session
 * from unbound to bound and finally into a token. Ends that have no session to clean up hand the
 * companion back as it is, while every later failure goes through fail_with_teardown, which
 * consumes companion and session together. The result therefore holds a token only after the last
 * step has succeeded. If it is then dropped unread, its destructor runs the bound teardown itself.
 */
#include "ara_bridge_main_thread_step.hpp"

#include "daw/plugin_vst3/ara_bridge/teardown.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"

#include <string>
#include <utility>
#include <variant>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using Step = std::expected<AraMainThreadInitialization, PluginError>;

// Ends the step after a failure: the session and the companion are torn down
// (the caller then needs a fresh companion), or the teardown's error stands.
Step fail_with_teardown(AraMainThreadInitialization& result, std::unique_ptr<AraPhasedTeardownSession> session,
                        std::string_view label, AraVst3BridgeOutcome outcome) {
    // The companion leaves the result here, so what is returned has neither companion nor token
    // and its destructor has nothing to tear down.
    if (auto torn_down =
            teardown_failed_ara_initialization_on_main_thread(std::move(result.companion), std::move(session), label);
        !torn_down) {
        return std::unexpected(std::move(torn_down.error()));
    }
    result.outcome = std::move(outcome);
    result.fallback = true;
    return std::move(result);
}

// Moves an unbound or a bound session to the heap behind the one interface that the failure
// teardown accepts.
template <class Session>
std::unique_ptr<AraPhasedTeardownSession> boxed(Session session) {
    return std::make_unique<Session>(std::move(session));
}

} // namespace

AraMainThreadInitialization::~AraMainThreadInitialization() {
    // Covers moved-from results and those that never bridged; a companion without a token is
    // simply destroyed by its own pointer.
    if (!companion || !token) return;
    // Dropped unread on the main thread, still bound: tear down in order.
    if (std::this_thread::get_id() != token->thread()) {
        // The token's destructor raises a fatal invariant off its own thread, so both owners are
        // quarantined here instead of destroyed.
        quarantine(std::move(companion));
        quarantine_shared_owner(std::shared_ptr<AraMainThreadSessionToken>(std::move(token)));
        return;
    }
    // The shared pointer keeps the module alive past the companion's destruction. The lock is
    // declared after it and so is released before the module reference goes.
    const std::shared_ptr<Vst3Module> module = Vst3Host::module_of(*companion);
    const auto operations = module->lock_operations();
    static_cast<void>(teardown_ara_document_before_companion_on_main_thread(std::move(companion), std::move(token)));
}

Step run_ara_main_thread_step(const Vst3Host& host, AraBridgeRequest request,
                              std::shared_ptr<PlaybackMailbox> playback) {
    AraMainThreadInitialization result;
    result.main_thread = std::this_thread::get_id();
    auto built = host.instantiate_impl(request.identifier);
    if (!built) return std::unexpected(Vst3Host::map_instantiate_error(built.error()));
    result.companion = std::move(*built);
    const std::shared_ptr<Vst3Module> module = Vst3Host::module_of(*result.companion);
    // Held until the step returns, failure teardowns included, because those take no lock of their
    // own. The module is reached through the companion, so instantiation has to come first.
    const auto operations = module->lock_operations();

    auto opened = AraUnboundSession::open_with_playback(&result.companion->component(), std::move(playback));
    // With no session in this alternative or the next, the companion stays in the result and
    // fallback stays false.
    if (auto* failed = std::get_if<ara_open::ShimFailed>(&opened.value)) {
        result.outcome = ara_bridge_outcome::Failed{"ARA shim failed: " + failed->message, std::move(failed->report)};
        return result;
    }
    if (auto* none = std::get_if<ara_open::NoSession>(&opened.value)) {
        result.outcome = ara_bridge_outcome::Unsupported{std::move(none->report)};
        return result;
    }
    if (auto* unavailable = std::get_if<ara_open::MetadataUnavailable>(&opened.value)) {
        return fail_with_teardown(
            result, boxed(std::move(unavailable->session)), "ARA open failure cleanup",
            ara_bridge_outcome::Failed{"ARA shim failed: " + unavailable->message, std::move(unavailable->report)});
    }
    auto& ready = std::get<ara_open::Opened>(opened.value);
    AraVst3ProbeReport report = std::move(ready.report);
    if (report.status.kind != AraVst3ProbeStatus::ReadyToBind) {
        std::string message = "ARA negotiation stopped before bind with status " + report.status.name();
        return fail_with_teardown(result, boxed(std::move(ready.session)), "ARA negotiation failure cleanup",
                                  ara_bridge_outcome::Failed{std::move(message), std::move(report)});
    }
    // The timeline is dereferenced without a check, so the request must carry one. The model goes
    // in before bind, while the session is still unbound.
    if (auto installed = ready.session.install_bridge_model(std::move(request.spec), *request.timeline); !installed) {
        return fail_with_teardown(result, boxed(std::move(ready.session)), "ARA model install failure cleanup",
                                  ara_bridge_outcome::Failed{std::move(installed.error()), std::move(report)});
    }
    auto bound = AraUnboundSession::bind(std::move(ready.session), request.known_roles, request.assigned_roles);
    auto* session = std::get_if<AraBoundSession>(&bound.session);
    if (session == nullptr) {
        return fail_with_teardown(result, boxed(std::move(std::get<AraUnboundSession>(bound.session))),
                                  "ARA bind failure cleanup", ara_bridge_outcome::BindFailed{std::move(bound.report)});
    }
    // The restore outcome is only recorded: whatever it says, the step goes on to assign the
    // model.
    result.restore = session->restore_archive(request.archive, kAraArchiveMaxBytes);
    if (auto assigned = session->assign_bridge_model(); !assigned) {
        return fail_with_teardown(result, boxed(std::move(*session)), "ARA role assignment failure cleanup",
                                  ara_bridge_outcome::Failed{std::move(assigned.error()), std::move(bound.report)});
    }
    // Created after the last step that can fail, so the failure paths above still own the plain
    // session and can box it.
    result.token = AraMainThreadSessionToken::new_on_main_thread(std::move(*session));
    result.outcome = ara_bridge_outcome::Bridged{std::move(bound.report)};
    return result;
}

} // namespace daw::plugin_vst3
