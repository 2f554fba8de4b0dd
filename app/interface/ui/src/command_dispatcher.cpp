#include "korvanel/ui/command_dispatcher.hpp"

#include "korvanel/ui/command_context.hpp"

#include <cstdio>
#include <exception>
#include <memory>

namespace korvanel::ui {
namespace {

void run_adapter(CommandAdapter adapter, CommandContext& call) {
    try {
        adapter(call);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[command] %.*s ended by an exception: %s\n", static_cast<int>(call.name().size()),
                     call.name().data(), error.what());
    } catch (...) {
        std::fprintf(stderr, "[command] %.*s ended by an exception\n", static_cast<int>(call.name().size()),
                     call.name().data());
    }
}

} // namespace

CommandDispatcher::CommandDispatcher(const RouteTable& routes) : routes_(routes) {}

bool CommandDispatcher::handle(const shell::AppHandle& app, shell::CommandCall& call) {
    const CommandRoute* route = routes_.find(call.name);
    if (route == nullptr) return false;
    if (route->adapter == nullptr) {
        call.reply.reject_text("command " + call.name + " is not implemented yet");
        return true;
    }
    // Shared, so that a queue refusing the job still leaves the call here to reject.
    auto context = std::make_shared<CommandContext>(app, std::move(call));
    auto run = [context, adapter = route->adapter] { run_adapter(adapter, *context); };
    std::expected<void, std::string> queued;
    // The job is moved, not copied, into its queue: the thread that runs it
    // then shares the context's count only with this frame's `context`.
    if (route->placement == Placement::PluginOperations) {
        // Posted to the lane from the command thread, so it runs after the
        // synchronous commands sent before it, and the command thread moves on.
        queued = commands_.post([this, app, context, scope_of = route->scope_of, run = std::move(run)]() mutable {
            PluginOperationScope scope =
                scope_of == nullptr ? PluginOperationScope::everything() : scope_of(app, context->payload());
            if (auto posted = plugin_operations_.post(app.tasks(), std::move(scope), std::move(run)); !posted) {
                context->reject_text(posted.error());
            }
        });
    } else if (route->kind == CommandKind::Async || route->placement == Placement::TaskPool) {
        queued = app.tasks().spawn([run = std::move(run)](const shell::TaskToken&) { run(); }, route->at_exit);
    } else if (route->placement == Placement::AtOnce) {
        run();
        return true;
    } else if (route->kind == CommandKind::Sync) {
        queued = commands_.post(std::move(run));
    } else if (app.is_loop_thread()) {
        run();
        return true;
    } else {
        queued = app.post(std::move(run));
    }
    if (!queued) context->reject_text(queued.error());
    return true;
}

} // namespace korvanel::ui
