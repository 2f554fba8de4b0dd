/*
 * Finds and reads the track thumbnails, both those shipped with the application and those in the
 * data folder of the library. One command returns only the path of the shipped folder, the other
 * returns the images of both places in one list, shipped ones first.
 */
#include "korvanel/ui/thumbnail_commands.hpp"

#include "korvanel/library/library_dirs.hpp"
#include "korvanel/library/library_roots.hpp"
#include "korvanel/library/track_thumbnails.hpp"

#include "daw/core/utf8_text.hpp"

#include <expected>
#include <iterator>
#include <string>
#include <vector>

namespace korvanel::ui {

std::optional<std::filesystem::path> factory_thumbnails_source_dir(const shell::AppHandle& app) {
    auto resources = app.resource_dir();
    if (!resources) return std::nullopt;
    // The path is only composed; whether the folder exists is not checked here.
    return *resources / "resources/thumbnails/tracks";
}

namespace commands {

void factory_track_thumbnails_dir(CommandContext& call) {
    call.take(args::app).answer([](const shell::AppHandle& app) -> std::expected<std::string, std::string> {
        const auto folder = factory_thumbnails_source_dir(app);
        if (!folder) return std::unexpected("could not resolve factory thumbnails dir");
        return daw::core::lossy_utf8(folder->native());
    });
}

void list_track_thumbnails(CommandContext& call) {
    call.take(args::state<library::LibraryRoots>("library_roots"), args::app)
        .answer([](const library::LibraryRoots& roots,
                   const shell::AppHandle& app) -> std::expected<std::vector<library::TrackThumbnail>, std::string> {
            // One budget serves both folders, so what the shipped images use up is no longer there
            // for the user's own.
            library::ThumbnailBudget budget;
            std::vector<library::TrackThumbnail> thumbnails;
            if (const auto factory = factory_thumbnails_source_dir(app)) {
                thumbnails = library::read_thumbnails(*factory, "factory", budget);
            }
            if (const auto& data = roots.data_folder()) {
                const auto own = library::create_library_dir(roots, *data, {"thumbnails", "tracks"});
                // A folder that cannot be created fails the whole command, including the shipped
                // images already read, whereas a missing resource or data folder is merely
                // skipped.
                if (!own) return std::unexpected(own.error());
                auto images = library::read_thumbnails(*own, "app", budget);
                thumbnails.insert(thumbnails.end(), std::make_move_iterator(images.begin()),
                                  std::make_move_iterator(images.end()));
            }
            return thumbnails;
        });
}

} // namespace commands
} // namespace korvanel::ui
