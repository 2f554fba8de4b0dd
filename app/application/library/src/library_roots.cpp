/*
 * Decides whether a path may be touched. The constructor derives fixed writable and read-only
 * roots from the application's folders, and project code folders join later under a mutex. A check
 * resolves the path, compares it component by component with the roots its access allows, and
 * hands back the resolved path.
 */
#include "korvanel/library/library_roots.hpp"

#include "daw/core/utf8_text.hpp"

#include <algorithm>
#include <system_error>

namespace korvanel::library {
namespace {

namespace fs = std::filesystem;

// The path made absolute, its existing part's links resolved and the rest
// normalised; none when the file system cannot say.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    // Made absolute first, because a relative path with no existing part could otherwise stay
    // relative and match no root.
    const fs::path absolute = fs::absolute(path, error);
    if (error) return std::nullopt;
    fs::path result = fs::weakly_canonical(absolute, error);
    if (error) return std::nullopt;
    return result;
}

// The named components, without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> kept;
    for (const fs::path& element : path) {
        if (!element.empty()) kept.push_back(element);
    }
    return kept;
}

// Compares whole components, so "/d/libs/codes2" does not lie in "/d/libs/codes" although its text
// begins the same. The root is resolved on each call, as it may be created or become a link after
// it was registered.
bool lies_in(const std::vector<fs::path>& path, const fs::path& root, bool root_itself) {
    const auto resolved_root = resolved(root);
    if (!resolved_root) return false;
    const std::vector<fs::path> base = components(*resolved_root);
    // "/d/libs/codes" has four components: a file needs at least five, a folder to create may have
    // four. The test also keeps the comparison below from running past the end of a shorter path.
    if (path.size() < base.size() + (root_itself ? 0 : 1)) return false;
    return std::equal(base.begin(), base.end(), path.begin());
}

} // namespace

// A folder that is not available adds no roots, so paths below it are refused rather than the
// construction failing.
LibraryRoots::LibraryRoots(const shell::AppFolders& folders) : data_(folders.data), resources_(folders.resources) {
    if (data_) {
        for (const char* root : {"libs/codes", "templates/projects", "templates/tracks", "thumbnails/tracks"}) {
            writable_.push_back(*data_ / root);
        }
    }
    if (resources_) {
        for (const char* root : {"resources/libs/codes", "resources/thumbnails/tracks"}) {
            read_only_.push_back(*resources_ / root);
        }
    }
}

void LibraryRoots::add_project_codes_dir(const fs::path& folder) {
    // A relative folder would change its meaning with the working directory, so it never becomes a
    // root.
    if (!folder.is_absolute()) return;
    const std::lock_guard lock(projects_mutex_);
    // Compared as spelled, not resolved: two spellings of one folder are both kept, which costs a
    // comparison but changes no answer.
    if (std::find(project_codes_dirs_.begin(), project_codes_dirs_.end(), folder) == project_codes_dirs_.end()) {
        project_codes_dirs_.push_back(folder);
    }
}

std::expected<fs::path, std::string> LibraryRoots::confine(const fs::path& path, LibraryAccess access) const {
    const auto target = resolved(path);
    if (target) {
        const std::vector<fs::path> parts = components(*target);
        // Creating may name the root itself; reading and writing need something below it, as a
        // root is a folder.
        const bool root_itself = access == LibraryAccess::create_folder;
        const auto inside = [&](const fs::path& root) { return lies_in(parts, root, root_itself); };
        bool allowed = std::any_of(writable_.begin(), writable_.end(), inside);
        if (!allowed && access == LibraryAccess::read_file) {
            allowed = std::any_of(read_only_.begin(), read_only_.end(), inside);
        }
        if (!allowed) {
            // Project folders serve every kind of access. This list alone is locked, because it
            // can grow while other threads check paths.
            const std::lock_guard lock(projects_mutex_);
            allowed = std::any_of(project_codes_dirs_.begin(), project_codes_dirs_.end(), inside);
        }
        // Callers should work on this resolved path, since the one they passed may still run
        // through links.
        if (allowed) return *target;
    }
    // A path that could not be resolved ends here too, with the same text as one outside.
    return std::unexpected("path is outside the library folders: " + daw::core::lossy_utf8(path.native()));
}

} // namespace korvanel::library
