#include "korvanel/ui/engine_commands.hpp"

#include "korvanel/ui/instrument_liveness_report.hpp"
#include "korvanel/ui/loaded_project_argument.hpp"

#include "engine_argument.hpp"

#include "korvanel/audio_commands/device_commands.hpp"
#include "korvanel/engine_worker/engine.hpp"

#include <functional>
#include <memory>
#include <string>

namespace korvanel::ui::commands {
namespace {

using engine_worker::Command;
using engine_worker::CompletionReceiver;
using engine_worker::Engine;
namespace tc = engine_worker::transport_command;

using Resolve = std::move_only_function<void(shell::CommandReply)>;

// The reply answers when the worker signals or drops the completion; a
// signalled one is resolved by `resolve` (null at once unless given).
void answer_on_completion(shell::CommandReply reply, std::expected<CompletionReceiver, std::string> dispatched,
                          Resolve resolve = [](shell::CommandReply done) { done.resolve("null"); }) {
    if (!dispatched) return reply.reject_text(dispatched.error());
    engine_worker::await_dispatch_completion(
        std::move(*dispatched),
        [reply = std::move(reply), resolve = std::move(resolve)](std::expected<void, std::string> done) mutable {
            if (done) {
                resolve(std::move(reply));
            } else {
                reply.reject_text(done.error());
            }
        });
}

} // namespace

void transport_set_project(CommandContext& call) {
    call.take(engine_handle, args::required<LoadedProjectArgument>("project"), args::app)
        .answer([](Engine& engine, LoadedProjectArgument sent,
                   const shell::AppHandle& app) -> std::expected<void, std::string> {
            if (auto target = engine.send(Command::SetAutosaveTarget{sent.sent_id}); !target) return target;
            sent.report_diagnostics();
            report_instruments_not_live(app, sent.loaded.project);
            return engine.send(Command::Transport{tc::SetProject{std::move(sent.loaded.project)}});
        });
}

void transport_load_project_and_seek(CommandContext& call) {
    call.take(engine_handle, args::required<LoadedProjectArgument>("project"), args::required<double>("positionBeats"),
              args::required<bool>("autosaveEnabled"), args::app)
        .answer_later([](shell::CommandReply reply, Engine& engine, LoadedProjectArgument sent,
                         double position_beats, bool autosave_enabled, const shell::AppHandle& app) {
            std::string target = autosave_enabled ? std::move(sent.sent_id) : std::string();
            if (auto queued = engine.send(Command::SetAutosaveTarget{std::move(target)}); !queued) {
                return reply.reject_text(queued.error());
            }
            sent.report_diagnostics();
            report_instruments_not_live(app, sent.loaded.project);
            answer_on_completion(std::move(reply), engine.dispatch_and_wait(tc::LoadProjectAndSeek{
                                                       std::move(sent.loaded.project), position_beats}));
        });
}

// Once the worker has stopped, the answer also waits for the audio thread to
// take the stop (at its next cycle; bounded, since a lost device takes
// nothing), so a clock read right after it says stopped. That short wait runs
// as a pool task of its own; the wait for the worker holds no thread.
void transport_stop(CommandContext& call) {
    call.take(engine_handle, args::app)
        .answer_later([](shell::CommandReply reply, Engine& engine, const shell::AppHandle& app) {
            auto audio = app.try_state<audio_engine::AudioEngineState>();
            answer_on_completion(std::move(reply), engine.dispatch_and_wait(tc::Stop{}),
                                 [app, audio](shell::CommandReply stopped) mutable {
                                     if (!audio) return stopped.resolve("null");
                                     auto shared = std::make_shared<shell::CommandReply>(std::move(stopped));
                                     auto queued = app.tasks().spawn([shared, audio](const shell::TaskToken&) {
                                         (void)audio_commands::wait_while_audio_clock_plays(*audio,
                                                                                            std::chrono::seconds(1));
                                         shared->resolve("null");
                                     });
                                     if (!queued) shared->reject_text(queued.error());
                                 });
        });
}

} // namespace korvanel::ui::commands
