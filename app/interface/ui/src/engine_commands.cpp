#include "korvanel/ui/engine_commands.hpp"

#include "korvanel/ui/loaded_project_argument.hpp"

#include "engine_argument.hpp"

#include "korvanel/engine_worker/engine.hpp"

#include <string>

namespace korvanel::ui::commands {
namespace {

using engine_worker::Command;
using engine_worker::CompletionReceiver;
using engine_worker::Engine;
namespace tc = engine_worker::transport_command;

// The reply answers when the worker signals or drops the completion.
void answer_on_completion(shell::CommandReply reply, std::expected<CompletionReceiver, std::string> dispatched) {
    if (!dispatched) return reply.reject_text(dispatched.error());
    engine_worker::await_dispatch_completion(
        std::move(*dispatched), [reply = std::move(reply)](std::expected<void, std::string> done) mutable {
            if (done) {
                reply.resolve("null");
            } else {
                reply.reject_text(done.error());
            }
        });
}

} // namespace

void transport_set_project(CommandContext& call) {
    call.take(engine_handle, args::required<LoadedProjectArgument>("project"))
        .answer([](Engine& engine, LoadedProjectArgument sent) -> std::expected<void, std::string> {
            if (auto target = engine.send(Command::SetAutosaveTarget{sent.sent_id}); !target) return target;
            sent.report_diagnostics();
            return engine.send(Command::Transport{tc::SetProject{std::move(sent.loaded.project)}});
        });
}

void transport_load_project_and_seek(CommandContext& call) {
    call.take(engine_handle, args::required<LoadedProjectArgument>("project"), args::required<double>("positionBeats"),
              args::required<bool>("autosaveEnabled"))
        .answer_later([](shell::CommandReply reply, Engine& engine, LoadedProjectArgument sent,
                         double position_beats, bool autosave_enabled) {
            std::string target = autosave_enabled ? std::move(sent.sent_id) : std::string();
            if (auto queued = engine.send(Command::SetAutosaveTarget{std::move(target)}); !queued) {
                return reply.reject_text(queued.error());
            }
            sent.report_diagnostics();
            answer_on_completion(std::move(reply), engine.dispatch_and_wait(tc::LoadProjectAndSeek{
                                                       std::move(sent.loaded.project), position_beats}));
        });
}

void transport_stop(CommandContext& call) {
    call.take(engine_handle).answer_later([](shell::CommandReply reply, Engine& engine) {
        answer_on_completion(std::move(reply), engine.dispatch_and_wait(tc::Stop{}));
    });
}

} // namespace korvanel::ui::commands
