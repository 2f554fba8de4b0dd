/*
 * Works out which folders to search and which bundles they hold. Folders come from the home
 * directory, the system list, an environment variable and the caller, in that order; bundles come
 * from walking those folders. Both lists drop repeats by comparing normalised path components, and
 * the first spelling met is the one kept.
 */
#include "korvanel/plugin_catalog/scan_folders.hpp"

#include "daw/core/utf8_text.hpp"
#include "daw/plugin_vst3/bundle_discovery.hpp"

#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace korvanel::plugin_catalog {

namespace fs = std::filesystem;

namespace {

// An unset variable and one that is not valid UTF-8 both give no value; a variable set to nothing
// gives an empty string.
std::optional<std::string> utf8_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !daw::core::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Keeps the paths whose component key was not seen before, in order.
class FirstByComponents {
public:
    bool admit(const fs::path& path) { return seen_.insert(path_component_key(path)).second; }

private:
    std::unordered_set<std::string> seen_;
};

} // namespace

ScanFolderSources ScanFolderSources::from_process() {
    ScanFolderSources sources;
    sources.home = utf8_variable("HOME");
    sources.vst3_dirs = utf8_variable("KORVANEL_VST3_DIR");
    return sources;
}

// Works on the text alone, without touching the disk: "/usr//lib/./vst3/" becomes "/usr/lib/vst3".
// A leading "." and any ".." stay, and links are not followed.
std::string path_component_key(const fs::path& path) {
    fs::path key;
    bool first = true;
    for (const fs::path& component : path) {
        const std::string& name = component.native();
        // Empty names come from a trailing slash; "." inside a path names nothing.
        if (name.empty() || (name == "." && !first)) continue;
        key /= component;
        first = false;
    }
    return key.native();
}

std::vector<fs::path> resolve_scan_dirs(const std::vector<std::string>& extra_dirs, const ScanFolderSources& sources) {
    std::vector<fs::path> candidates;
    if (sources.home) candidates.emplace_back(*sources.home + "/.vst3");
    candidates.insert(candidates.end(), sources.system_folders.begin(), sources.system_folders.end());
    if (sources.vst3_dirs) {
        std::string_view rest = *sources.vst3_dirs;
        for (;;) {
            const std::size_t colon = rest.find(':');
            // Empty pieces are skipped, so "/a::/b:" yields "/a" and "/b". Without a colon, substr
            // takes the whole rest.
            if (const std::string_view piece = rest.substr(0, colon); !piece.empty()) candidates.emplace_back(piece);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    candidates.insert(candidates.end(), extra_dirs.begin(), extra_dirs.end());

    std::vector<fs::path> dirs;
    FirstByComponents first;
    for (fs::path& candidate : candidates) {
        if (first.admit(candidate)) dirs.push_back(std::move(candidate));
    }
    return dirs;
}

std::vector<fs::path> collect_scan_bundles(const std::vector<fs::path>& scan_dirs) {
    std::vector<fs::path> found;
    for (const fs::path& dir : scan_dirs) daw::plugin_vst3::collect_vst3_bundles(dir, found);
    std::vector<fs::path> bundles;
    bundles.reserve(found.size());
    FirstByComponents first;
    // Overlapping scan folders can find the same bundle twice; it is probed and listed once.
    for (fs::path& bundle : found) {
        if (first.admit(bundle)) bundles.push_back(std::move(bundle));
    }
    return bundles;
}

} // namespace korvanel::plugin_catalog
