/*
 * Walks a folder tree depth first and appends each entry whose name ends in .vst3, without looking
 * inside it. An explicit stack of open listings replaces recursion, and the device and inode kept
 * with each listing stop links from leading the walk in circles. Folders that cannot be read are
 * skipped silently.
 */
#include "daw/plugin_vst3/bundle_discovery.hpp"

#include "utf8_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>

namespace daw::plugin_vst3 {

namespace fs = std::filesystem;

namespace {

struct FolderId {
    dev_t device;
    ino_t inode;
    friend bool operator==(const FolderId&, const FolderId&) = default;
};

// The identity of the folder the path leads to, links followed.
std::optional<FolderId> folder_id(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

bool has_suffix(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

bool is_excluded_folder(std::string_view name) {
    constexpr std::array<std::string_view, 3> kExcluded = {".app", ".framework", ".bundle"};
    return is_valid_utf8(name) &&
           std::any_of(kExcluded.begin(), kExcluded.end(), [&](std::string_view s) { return has_suffix(name, s); });
}

struct Frame {
    fs::directory_iterator listing;
    FolderId id;
};

} // namespace

void collect_vst3_bundles(const fs::path& root, std::vector<fs::path>& bundles) {
    std::vector<Frame> descent;
    const auto enter = [&](const fs::path& folder) {
        const std::optional<FolderId> id = folder_id(folder);
        if (!id) return;
        // Only the folders on the current path are compared. A link back to an ancestor is not
        // entered, but a folder reachable through two separate branches is listed twice.
        if (std::any_of(descent.begin(), descent.end(), [&](const Frame& frame) { return frame.id == *id; })) return;
        std::error_code error;
        fs::directory_iterator listing(folder, fs::directory_options::skip_permission_denied, error);
        if (error) return;
        descent.push_back(Frame{std::move(listing), *id});
    };

    enter(root);
    while (!descent.empty()) {
        fs::directory_iterator& listing = descent.back().listing;
        if (listing == fs::directory_iterator()) {
            descent.pop_back();
            continue;
        }
        // Path and type are taken before the increment, which moves the iterator off this entry.
        // The increment comes before enter(), whose push_back may move the frames and leave
        // `listing` dangling.
        const fs::path path = listing->path();
        std::error_code error;
        const bool is_folder = listing->is_directory(error);
        listing.increment(error); // a failing listing ends as if it were complete
        const std::string name = path.filename().native();
        // The suffix is compared by exact case and the type is not asked, so a plain file named
        // a.vst3 is collected too.
        if (is_valid_utf8(name) && has_suffix(name, ".vst3")) {
            bundles.push_back(path);
            continue;
        }
        if (is_folder && !is_excluded_folder(name)) enter(path);
    }
}

} // namespace daw::plugin_vst3
