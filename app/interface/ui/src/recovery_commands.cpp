/*
 * Runs the recovery of an autosaved project as a session: begin loads the autosave and probes its
 * plug-ins, then commit or abort ends the session under its id. The session state is shared by
 * these three commands, while the engine, plug-in host, autosave store and event sink are gathered
 * anew for each call. Ending a session also stops the transport, and the caller is answered after
 * that stop where a worker takes it. Confirming a completed recovery is separate and touches only
 * the autosave store.
 */
#include "korvanel/ui/recovery_commands.hpp"

#include "path_argument.hpp"

#include "korvanel/ui/autosave_commands.hpp"

#include "korvanel/engine_worker/dispatch_completion.hpp"
#include "korvanel/engine_worker/engine.hpp"

#include "korvanel/persistence/fs_recovery_autosaves.hpp"
#include "korvanel/recovery/audio_engine_recovery.hpp"
#include "korvanel/recovery/recovery_session.hpp"
#include "korvanel/shell/type_name.hpp"

#include "daw/plugin_vst3/vst3_host.hpp"

#include <vector>

namespace korvanel::ui {

// Prefers an engine registered with the application, so a registered replacement wins over the
// real audio engine. The result is not null: without any audio state the adapter is built on a
// default one.
std::shared_ptr<recovery::RecoveryEngine> recovery_engine(const shell::AppHandle& app) {
    if (auto registered = app.try_state<recovery::RecoveryEngine>()) return registered;
    const auto audio = app.try_state<audio_engine::AudioEngineState>();
    return std::make_shared<recovery::AudioEngineRecovery>(audio ? *audio : audio_engine::AudioEngineState());
}

// Looks for a registered recovery host first and then wraps the shared VST3 host. With neither it
// returns null, which the caller has to check before dereferencing.
std::shared_ptr<recovery::RecoveryPluginHost> recovery_plugin_host(const shell::AppHandle& app) {
    if (auto registered = app.try_state<recovery::RecoveryPluginHost>()) return registered;
    if (auto vst3 = app.try_state<daw::plugin_vst3::Vst3Host>()) return std::make_shared<SharedRecoveryPluginHost>(vst3);
    return nullptr;
}

namespace commands {
namespace {

using project::ProjectMigrationDevice;
using recovery::RecoveryEngine;
using recovery::RecoveryPluginHost;
using recovery::RecoverySessionState;

class AppRecoveryEvents final : public recovery::RecoveryEventSink {
public:
    explicit AppRecoveryEvents(shell::AppHandle app) : app_(std::move(app)) {}
    void emit_event(std::string_view name, std::string payload_json) override { (void)app_.emit(name, payload_json); }

private:
    shell::AppHandle app_;
};

// Ending a session probes nothing.
class NoPluginHost final : public RecoveryPluginHost {
public:
    // Answers with an error rather than a null host, so a probe attempted while a session ends
    // would fail with a readable reason.
    std::expected<std::shared_ptr<daw::plugin_api::PluginHost>, std::string> shared_host() override {
        return std::unexpected(std::string("no plug-in host while ending a recovery session"));
    }
};

// The services of one call: the autosave folder resolved afresh by every
// store operation, events through the application.
struct CallServices {
    // The services are built from the two members declared before them, and members are
    // initialised in declaration order, so services has to stay last. The engine and host belong
    // to the caller, who keeps them alive for as long as this object is used.
    CallServices(const shell::AppHandle& app, RecoveryEngine& engine, RecoveryPluginHost& host)
        : autosaves([app] { return autosave_dir(app); }), events(app), services{autosaves, engine, host, events} {}

    persistence::FsRecoveryAutosaves autosaves;
    AppRecoveryEvents events;
    recovery::RecoveryServices services;
};

constexpr auto sessions = args::state<RecoverySessionState>("state");
constexpr auto session_id = args::required<std::string>("sessionId");

// A session's end leaves the engine's clock stopped, so the transport stops
// too, as when a project is loaded: the snapshot then says what the clock
// does, and the answer waits until it does. Without a worker nothing plays.
void stop_transport_with_the_clock(shell::CommandReply reply, const shell::AppHandle& app,
                                   std::expected<void, std::string> ended) {
    // A session that could not be ended is reported as such, and the transport is left alone.
    if (!ended) return reply.reject_text(ended.error());
    // A missing engine is turned into the same error state as a refused dispatch, so both take the
    // one early exit below.
    const auto engine = app.try_state<engine_worker::Engine>();
    auto stopping = engine ? engine->dispatch_and_wait(engine_worker::transport_command::Stop{})
                           : std::expected<engine_worker::CompletionReceiver, std::string>(std::unexpect);
    // Still a success for the caller: the session did end, and there is no stop to wait for.
    if (!stopping) return reply.resolve("null");
    // The session has ended either way; a worker that ends meanwhile plays nothing.
    engine_worker::await_dispatch_completion(
        std::move(*stopping),
        [reply = std::move(reply)](std::expected<void, std::string>) mutable { reply.resolve("null"); });
}

} // namespace

// Loads an autosave and probes every plug-in of it: on the task pool, never
// holding the command thread.
void begin_recovery_session(CommandContext& call) {
    call.take(sessions, args::app, args::required<std::string>("projectId"),
              args::optional<std::vector<ProjectMigrationDevice>>("inventory"))
        .answer_on_pool([](RecoverySessionState& state, const shell::AppHandle& app, const std::string& project_id,
                           const std::optional<std::vector<ProjectMigrationDevice>>& inventory)
                            -> std::expected<recovery::RecoverySession, std::string> {
            // Checked before the engine is fetched and the session begun, so a missing host fails
            // the command with the session state untouched.
            const auto host = recovery_plugin_host(app);
            if (!host) {
                return std::unexpected("registered state " +
                                       std::string(shell::type_name<daw::plugin_vst3::Vst3Host>()) + " is missing");
            }
            // The shared pointers stay in local variables because the services are given plain
            // references to what they point at.
            const auto engine = recovery_engine(app);
            const CallServices call_services(app, *engine, *host);
            // The inventory is passed as a view into the argument, without a copy. A missing
            // inventory becomes an empty span, so from here on it looks the same as an empty list.
            return recovery::begin_recovery_session(state, call_services.services, project_id,
                                                    inventory ? std::span(*inventory)
                                                              : std::span<const ProjectMigrationDevice>());
        });
}

void commit_recovery(CommandContext& call) {
    // "targetPath" is sent too; it is read (a path, so absolute), and nothing depends on it.
    call.take(sessions, args::app, session_id, args::optional<AbsolutePath>("targetPath"))
        .answer_later([](shell::CommandReply reply, RecoverySessionState& state, const shell::AppHandle& app,
                         const std::string& id, const std::optional<AbsolutePath>&) {
            const auto engine = recovery_engine(app);
            // Declared before the services that refer to it, so it is destroyed after them.
            NoPluginHost host;
            const CallServices call_services(app, *engine, host);
            // The commit is an argument of this call, so it has finished, with success or error,
            // before the transport is considered. The wait that may follow holds only the reply,
            // not these local services.
            stop_transport_with_the_clock(std::move(reply), app,
                                          recovery::commit_recovery(state, call_services.services, id));
        });
}

// Takes the same path as a commit, with the flag deciding whether the autosave is given up
// together with the session. Without the flag the command is not run, since the argument is
// required.
void abort_recovery(CommandContext& call) {
    call.take(sessions, args::app, session_id, args::required<bool>("discardAutosaveToo"))
        .answer_later([](shell::CommandReply reply, RecoverySessionState& state, const shell::AppHandle& app,
                         const std::string& id, bool discard_autosave_too) {
            const auto engine = recovery_engine(app);
            NoPluginHost host;
            const CallServices call_services(app, *engine, host);
            stop_transport_with_the_clock(
                std::move(reply), app,
                recovery::abort_recovery(state, call_services.services, id, discard_autosave_too));
        });
}

void confirm_recovery_completed(CommandContext& call) {
    call.take(args::app, args::required<std::string>("projectId"))
        .answer([](const shell::AppHandle& app, const std::string& project_id) {
            // Confirming needs no engine, plug-in host or events, so the store is built alone
            // instead of the full set of services. It captures the application handle by value and
            // looks up the folder when asked.
            persistence::FsRecoveryAutosaves autosaves([app] { return autosave_dir(app); });
            return recovery::confirm_recovery_completed(autosaves, project_id);
        });
}

} // namespace commands
} // namespace korvanel::ui
