#pragma once
// The folders a plug-in scan searches and the bundles found in them. In order:
// "$HOME/.vst3" (HOME set and UTF-8), the system folders ("/usr/lib/vst3",
// "/usr/local/lib/vst3"), each non-empty piece of KORVANEL_VST3_DIR split at
// ':', then the extra folders of the request. A folder equal to an earlier one
// is left out, and a bundle reached twice is listed once (the first time), so
// no bundle is probed or listed twice; equality compares path components
// (a trailing or doubled slash makes no difference). Calling thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::plugin_catalog {

// Where the folders come from; `from_process` reads the environment.
struct ScanFolderSources {
    std::optional<std::string> home;       // HOME, when set and valid UTF-8
    std::optional<std::string> vst3_dirs;  // KORVANEL_VST3_DIR, when set and valid UTF-8
    std::vector<std::filesystem::path> system_folders{"/usr/lib/vst3", "/usr/local/lib/vst3"};

    [[nodiscard]] static ScanFolderSources from_process();
};

[[nodiscard]] std::vector<std::filesystem::path> resolve_scan_dirs(const std::vector<std::string>& extra_dirs,
                                                                   const ScanFolderSources& sources);

// The bundles of every folder, folder after folder, each in listing order.
[[nodiscard]] std::vector<std::filesystem::path> collect_scan_bundles(
    const std::vector<std::filesystem::path>& scan_dirs);

// The path by its components: "a//b/" and "a/b" give the same key.
[[nodiscard]] std::string path_component_key(const std::filesystem::path& path);

} // namespace korvanel::plugin_catalog
