/*
 * Passes a path argument to library::ensure_dir or library::metadata and answers with the result.
 */
#include "korvanel/ui/dispatcher_commands.hpp"

#include "path_argument.hpp"

#include "korvanel/library/ensure_dir.hpp"
#include "korvanel/library/file_metadata.hpp"

namespace korvanel::ui::commands {

void ensure_dir(CommandContext& call) {
    // As in file_metadata, the body sees the AbsolutePath argument as a plain string.
    call.take(args::required<AbsolutePath>("path")).answer([](const std::string& path) {
        return library::ensure_dir(path);
    });
}

void file_metadata(CommandContext& call) {
    call.take(args::required<AbsolutePath>("path")).answer([](const std::string& path) {
        return library::metadata(path);
    });
}

} // namespace korvanel::ui::commands
