/*
 * Shows a path in the system's file manager from the task pool. If that starts a child process, a
 * second task reaps it, so the answer need not wait.
 */
#include "korvanel/ui/reveal_commands.hpp"

#include "path_argument.hpp"

#include "file_manager_reveal.hpp"

#include <expected>
#include <string>

namespace korvanel::ui::commands {

void reveal_in_finder(CommandContext& call) {
    call.take(args::required<AbsolutePath>("path"), args::app)
        .answer_on_pool([](const std::string& path, const shell::AppHandle& app) -> std::expected<void, std::string> {
            auto started = reveal_in_file_manager(path);
            if (!started) return std::unexpected(started.error());
            if (const auto child = *started) {
                const auto reaper = app.tasks().spawn([child = *child](const shell::TaskToken&) { reap_child(child); });
                // If the pool takes no further task, the child is reaped here instead, at the
                // price of a later answer.
                if (!reaper) reap_child(*child);
            }
            return {};
        });
}

} // namespace korvanel::ui::commands
