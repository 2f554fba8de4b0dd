/*
 * Keeps a text file naming the bundles whose probe has begun but not finished, one path per line.
 * Both begin and finish read the whole set, change one path and rewrite the file only if the set
 * changed. Names left by earlier unfinished probes therefore survive until finish is called for
 * them.
 */
#include "korvanel/plugin_catalog/dead_mans_pedal.hpp"

#include "korvanel/persistence/atomic_file_replace.hpp"
#include "korvanel/persistence/bounded_file_read.hpp"

#include "daw/core/white_space.hpp"

#include <string>
#include <system_error>

namespace korvanel::plugin_catalog {

namespace fs = std::filesystem;

std::set<fs::path> DeadMansPedal::read_stale() const {
    const auto read = persistence::read_bytes_with_size_cap(file_, kMaxFileBytes, persistence::file_too_large);
    std::set<fs::path> paths;
    // A file that cannot be read, or is over the size cap, counts as naming no bundle.
    if (!read) return paths;
    std::string_view rest = *read;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = daw::core::trim_white_space(rest.substr(0, end)); // "\r" is white space
        if (!line.empty()) paths.emplace(std::string(line));
        // The last line has no newline; npos + 1 would wrap to 0, remove nothing and loop for
        // ever.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return paths;
}

void DeadMansPedal::begin(const fs::path& bundle) const {
    std::set<fs::path> paths = read_stale();
    if (paths.insert(bundle).second) write(paths);
}

void DeadMansPedal::finish(const fs::path& bundle) const {
    std::set<fs::path> paths = read_stale();
    if (paths.erase(bundle) != 0) write(paths);
}

void DeadMansPedal::write(const std::set<fs::path>& paths) const {
    std::error_code ignored;
    // No names means no file: finishing the only bundle listed deletes it.
    if (paths.empty()) {
        fs::remove(file_, ignored);
        return;
    }
    if (const fs::path folder = file_.parent_path(); !folder.empty()) fs::create_directories(folder, ignored);
    std::string text;
    for (const fs::path& path : paths) {
        if (!text.empty()) text += '\n';
        text += path.native();
    }
    (void)persistence::atomic_file_replace(file_, file_.filename().native() + ".tmp", text);
}

} // namespace korvanel::plugin_catalog
