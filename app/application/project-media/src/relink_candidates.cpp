/*
 * Searches a folder for files that could replace missing media, and rates a single chosen file by
 * the same rule. The search lists the regular files below the folder, sorts them, hashes those
 * that can still match and pairs them with the references they fit. A reference with a hash is
 * matched by content alone, one without by file name. A failure to list or read ends the search
 * with an error text instead of a partial result.
 */
#include "korvanel/project_media/relink_candidates.hpp"

#include "korvanel/project_media/media_paths.hpp"
#include "korvanel/project_media/sha256_file.hpp"

#include "korvanel/audio_files/audio_file_repo.hpp"

#include "daw/core/system_error_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

using audio_files::audio_file_repo::last_component;

std::unexpected<std::string> system_failure(int error) {
    return std::unexpected(daw::core::system_error_text(error));
}

// The listing's own entry kinds, so nothing is read per file where the file
// system reports them; a symbolic link is neither a file nor a folder here.
std::expected<void, std::string> walk(const fs::path& folder, std::vector<fs::path>& list, std::size_t max_files,
                                      const fs::path& root) {
    // Closed on every return. One folder stays open per level of recursion, so the depth of the
    // tree decides how many descriptors are held at once.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return system_failure(errno);
    for (;;) {
        // readdir returns null both at the end and on failure, and errno alone tells them apart,
        // so it has to be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return system_failure(errno);
            return {};
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char kind = entry->d_type;
        // Some file systems do not report the kind. The entry itself is then inspected, relative
        // to the open folder and without following a link.
        if (kind == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return system_failure(errno);
            }
            // Links, devices and the like stay DT_UNKNOWN and fall through both branches below.
            kind = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (kind == DT_REG) {
            list.push_back(folder / name);
            // Checked after the file was added: with a limit of 2, the third file ends the search.
            // The list is shared by all levels, so the limit holds for the whole tree.
            if (list.size() > max_files) {
                return std::unexpected("relink search stopped: more than " + std::to_string(max_files) +
                                       " files below " + path_text(root));
            }
        } else if (kind == DT_DIR) {
            // `root` is handed down unchanged, so that the limit's message names the folder the
            // search began at.
            if (auto walked = walk(folder / name, list, max_files, root); !walked) return walked;
        }
    }
}

// Ascending component by component, as path comparison orders them, but
// compared as bytes with each separator as NUL: the walk joins every name with
// one separator, so that is the same order at a fraction of the cost.
void sort_by_components(std::vector<fs::path>& paths) {
    // The NUL matters for names such as "a-b" beside a folder "a": in plain bytes "-" sorts before
    // "/", which would put "a-b" ahead of "a/b", while by components "a" comes first. The index
    // leads back to the path that a key was made from.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index) {
        std::string key = paths[index].native();
        std::replace(key.begin(), key.end(), '/', '\0');
        keys.emplace_back(std::move(key), index);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<fs::path> sorted;
    sorted.reserve(paths.size());
    for (auto& [key, index] : keys) sorted.push_back(std::move(paths[index]));
    paths = std::move(sorted);
}

// A path without a file name matches only another one without.
bool same_file_name(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a || !b) return !a && !b;
    return a->native() == b->native();
}

// A hash decides alone: a renamed file with the same content is a Hash match, and a file of the
// same name with other content is a Mismatch. Names are compared byte for byte, so "Kick.wav" does
// not match "kick.wav".
RelinkMatchKind rate(const AudioFileRef& reference, const FileDigest& digest, const fs::path& candidate) {
    if (reference.hash) return *reference.hash == digest.hex ? RelinkMatchKind::Hash : RelinkMatchKind::Mismatch;
    return same_file_name(last_component(fs::path(reference.path)), last_component(candidate))
               ? RelinkMatchKind::Basename
               : RelinkMatchKind::Mismatch;
}

// A path that cannot be made canonical is kept as the walk found it, whereas
// inspect_relink_candidate reports that error.
fs::path canonical_or_given(const fs::path& path) {
    std::error_code ignored;
    fs::path canonical = fs::canonical(path, ignored);
    return canonical.empty() ? path : canonical;
}

} // namespace

void write_json(json::JsonWriter& writer, const RelinkCandidate& candidate) {
    writer.begin_object();
    writer.field("missingRef", candidate.missing_ref);
    writer.field("path", path_text(candidate.path));
    writer.field("contentHash", candidate.content_hash);
    writer.field("sizeBytes", candidate.size_bytes);
    writer.field("matchKind", candidate.match_kind);
    writer.end_object();
}

// Appends to `list`, whose earlier entries count towards `max_files`. After a failure it still
// holds what was found so far.
std::expected<void, std::string> list_files_recursive(const fs::path& folder, std::vector<fs::path>& list,
                                                      std::size_t max_files) {
    return walk(folder, list, max_files, folder);
}

std::expected<std::vector<RelinkCandidate>, std::string> search_relink_candidates(
    const std::vector<AudioFileRef>& missing_refs, const fs::path& folder, std::size_t max_files) {
    std::vector<fs::path> files;
    if (auto listed = list_files_recursive(folder, files, max_files); !listed) return std::unexpected(listed.error());
    sort_by_components(files);

    // One reference with a hash is enough to make any file a possible match whatever its name, so
    // all of them are hashed then. If the only reference is a hashless "x/kick.wav", just the
    // files named "kick.wav" are read.
    const bool any_hash = std::any_of(missing_refs.begin(), missing_refs.end(),
                                      [](const AudioFileRef& reference) { return reference.hash.has_value(); });
    std::set<std::string> hashless_names;
    for (const AudioFileRef& reference : missing_refs) {
        if (reference.hash) continue;
        if (const auto name = last_component(fs::path(reference.path))) hashless_names.insert(name->native());
    }

    std::vector<RelinkCandidate> candidates;
    for (const fs::path& file : files) {
        if (!any_hash && !hashless_names.contains(file.filename().native())) continue;
        auto digest = sha256_file(file);
        // One file that cannot be read ends the search, even if others matched before it.
        if (!digest) return std::unexpected(std::move(digest.error()));
        const fs::path path = canonical_or_given(file);
        for (const AudioFileRef& reference : missing_refs) {
            const RelinkMatchKind kind = rate(reference, *digest, path);
            if (kind == RelinkMatchKind::Mismatch) continue;
            // A file is added once for every reference it fits, so the same path can appear
            // several times.
            candidates.push_back({reference, path, digest->hex, digest->size_bytes, kind});
        }
    }
    // Kinds sort in the order of their enumerators, then paths by their bytes. The stable sort
    // keeps candidates for the same file in the order of `missing_refs`.
    std::stable_sort(candidates.begin(), candidates.end(), [](const RelinkCandidate& a, const RelinkCandidate& b) {
        if (a.match_kind != b.match_kind) return a.match_kind < b.match_kind;
        return a.path.native() < b.path.native();
    });
    return candidates;
}

// A link is followed here, unlike in the folder walk, and the name that counts is that of the file
// it leads to. A Mismatch is returned like the other kinds, not dropped as in the search.
std::expected<RelinkCandidate, std::string> inspect_relink_candidate(const AudioFileRef& missing_ref,
                                                                     const fs::path& file) {
    std::error_code error;
    fs::path path = fs::canonical(file, error);
    if (error) return system_failure(error.value());
    auto digest = sha256_file(path);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // Rated before the return statement moves the path and the hash away.
    const RelinkMatchKind kind = rate(missing_ref, *digest, path);
    return RelinkCandidate{missing_ref, std::move(path), std::move(digest->hex), digest->size_bytes, kind};
}

} // namespace korvanel::project_media
