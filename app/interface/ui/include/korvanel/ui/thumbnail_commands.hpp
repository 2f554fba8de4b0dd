#pragma once
// The track thumbnail commands. "factory_track_thumbnails_dir" (answered by
// the dispatcher) names the shipped thumbnails' folder, existing or not, or
// fails with "could not resolve factory thumbnails dir".
// "list_track_thumbnails" answers the shipped images, then the user's own
// from the application data folder (created when missing; a failure to
// create it rejects the call), under one cap on the answer's images and bytes;
// a folder that cannot be named or read gives no images.

#include "korvanel/ui/command_context.hpp"

#include <filesystem>
#include <optional>

namespace korvanel::ui {

// The resource folder joined with "resources/thumbnails/tracks"; none when the
// resource folder cannot be named. Not checked on disk.
[[nodiscard]] std::optional<std::filesystem::path> factory_thumbnails_source_dir(const shell::AppHandle& app);

namespace commands {

void factory_track_thumbnails_dir(CommandContext& call);
void list_track_thumbnails(CommandContext& call);

} // namespace commands
} // namespace korvanel::ui
