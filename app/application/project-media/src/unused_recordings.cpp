/*
 * Lists the takes in the recordings folder that no reference names, and deletes takes by their
 * "recordings/..." path. The scan reads the folder once and compares each name, with the prefix
 * added, against the referenced paths as exact text. Deletion first checks a path as text, then
 * walks it folder by folder through descriptors, so a symbolic link on the way below the audio
 * folder is refused instead of followed. A path that is refused or fails prints a diagnostic and
 * the remaining paths are still tried.
 */
#include "korvanel/project_media/unused_recordings.hpp"

#include "korvanel/project_media/media_paths.hpp"

#include "korvanel/audio_recording/take_file.hpp"

#include "daw/core/diagnostic_line.hpp"
#include "daw/core/epoch_milliseconds.hpp"
#include "daw/core/file_descriptor.hpp"
#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

using daw::core::FileDescriptor;

constexpr std::string_view kRecordings = audio_recording::kRecordingsFolder;

// "recordings/", the form in which references name a take.
std::string recordings_prefix() { return std::string(kRecordings) + "/"; }

// Folds ASCII capitals only, independent of the locale: "Take.WAV" matches. A file named just
// ".wav" matches too, since the length test rejects only names shorter than four characters.
bool has_wav_extension(std::string_view name) {
    constexpr std::string_view wav = ".wav";
    if (name.size() < wav.size()) return false;
    const std::string_view tail = name.substr(name.size() - wav.size());
    return std::equal(tail.begin(), tail.end(), wav.begin(), [](char found, char wanted) {
        return (found >= 'A' && found <= 'Z' ? static_cast<char>(found - 'A' + 'a') : found) == wanted;
    });
}

// The path's components, "recordings" first, with repeated separators and
// inner "." marks dropped; none when the path does not stay inside the
// recordings folder.
std::optional<std::vector<std::string>> recordings_components(std::string_view path) {
    // The system calls take C strings, so a path with an embedded NUL would be cut short there and
    // name something other than what was checked here.
    if (!path.starts_with(recordings_prefix()) || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> components;
    // Running while start <= size handles the end of the text as one last component, empty after a
    // trailing slash. "recordings//a/./b.wav" becomes "recordings", "a", "b.wav".
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, slash - start);
        // Rejected even where the path would resolve back inside the folder, as in
        // "recordings/a/../b.wav"; nothing is resolved by text.
        if (component == "..") return std::nullopt;
        if (!component.empty() && component != ".") components.emplace_back(component);
        start = slash + 1;
    }
    return components;
}

void refuse(std::string_view path) {
    std::string line = "[project-media] refuse to delete unsafe path: ";
    line.append(path).append("\n");
    daw::core::print_diagnostic(line);
}

void delete_failed(const fs::path& joined, int error) {
    daw::core::print_diagnostic("[project-media] delete failed: " + path_text(joined) + " — " +
                                daw::core::system_error_text(error) + "\n");
}

bool is_symbolic_link(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// A folder opened below `folder` without following a link: its descriptor,
// or the errno, with ELOOP standing for a link at that name.
std::expected<int, int> open_folder_below(int folder, const std::string& name) {
    const int opened = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened >= 0) return opened;
    // Saved before the link check, whose fstatat may overwrite errno. The check is needed because
    // Linux can answer ENOTDIR, not ELOOP, when O_DIRECTORY and O_NOFOLLOW meet a link.
    const int error = errno;
    return std::unexpected(is_symbolic_link(folder, name) ? ELOOP : error);
}

// Refused means a symbolic link stood where a folder was expected; Failed covers other errors,
// with the errno in RemovalResult.
enum class Removal : std::uint8_t { Removed, Refused, Failed };

struct RemovalResult {
    Removal outcome;
    int error = 0;
};

// Walks the components from the audio folder: every folder on the way is
// opened without following links, then the last component is unlinked in
// the folder that holds it.
RemovalResult remove_inside(int audio_folder, int recordings_folder, const std::vector<std::string>& components) {
    // "recordings" alone names the folder, which unlinking never removes.
    if (components.size() == 1) {
        if (::unlinkat(audio_folder, components.front().c_str(), 0) == 0) return {Removal::Removed};
        return {Removal::Failed, errno};
    }
    std::optional<FileDescriptor> below; // the folder reached so far, once past "recordings"
    int holder = recordings_folder;
    // Starts at 1 because recordings_folder is already open, and stops before the last component,
    // which is unlinked and not opened. For "recordings/a/b.wav" only "a" is opened here.
    for (std::size_t index = 1; index + 1 < components.size(); ++index) {
        const auto opened = open_folder_below(holder, components[index]);
        if (!opened) return {opened.error() == ELOOP ? Removal::Refused : Removal::Failed, opened.error()};
        // Replaces the previous folder's descriptor, which is no longer needed once the next one
        // has been opened relative to it. The number in holder stays usable only as long as below
        // owns it.
        below.emplace(*opened);
        holder = *opened;
    }
    // Without AT_REMOVEDIR this does not remove folders. If the last component is a symbolic link,
    // the link itself goes and its target stays.
    if (::unlinkat(holder, components.back().c_str(), 0) == 0) return {Removal::Removed};
    return {Removal::Failed, errno};
}

} // namespace

// Entries come back newest first. A recordings folder that cannot be opened, for instance because
// it does not exist yet, gives an empty list and not an error.
std::vector<UnusedRecordingEntry> scan_unused_recordings(const fs::path& app_audio_folder,
                                                         const std::vector<project::AudioFileRef>& references) {
    std::vector<UnusedRecordingEntry> entries;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir((app_audio_folder / kRecordings).c_str()),
                                                       ::closedir);
    if (!listing) return entries;

    const std::string prefix = recordings_prefix();
    // The views point into the strings of references, which outlive this set, so no path is
    // copied.
    std::set<std::string_view> used;
    for (const project::AudioFileRef& reference : references) {
        if (reference.path.starts_with(prefix)) used.insert(reference.path);
    }
    // The descriptor belongs to the directory stream and is closed with it; it must not be closed
    // separately.
    const int folder = ::dirfd(listing.get());
    for (;;) {
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat followed {};
        // Flag 0 follows links, so a link to a regular file is listed, while a dangling link or a
        // folder is skipped.
        if (::fstatat(folder, entry->d_name, &followed, 0) != 0 || !S_ISREG(followed.st_mode)) continue;
        if (!daw::core::is_valid_utf8(name) || !has_wav_extension(name)) continue;
        std::string path = prefix + std::string(name);
        if (used.contains(path)) continue;

        UnusedRecordingEntry& added = entries.emplace_back(UnusedRecordingEntry{std::move(path)});
        // Size and time describe the entry itself: for a link, the link and not its target, which
        // matches what deletion would remove. If this stat fails, the entry is still listed with
        // its default values.
        struct stat own {};
        if (::fstatat(folder, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
            added.size_bytes = static_cast<std::uint64_t>(own.st_size);
            added.modified_epoch_ms = daw::core::epoch_milliseconds(own.st_mtim.tv_sec, own.st_mtim.tv_nsec);
        }
    }
    // Being stable, the sort leaves entries with equal times in the order the folder listed them.
    std::stable_sort(entries.begin(), entries.end(), [](const UnusedRecordingEntry& a, const UnusedRecordingEntry& b) {
        return a.modified_epoch_ms > b.modified_epoch_ms;
    });
    return entries;
}

// Returns how many entries were really removed. A path given twice counts once: the second attempt
// finds nothing and is reported as a failed delete.
std::uint64_t delete_recordings(const fs::path& app_audio_folder, const std::vector<std::string>& paths) {
    // Opened once: the audio folder as the application names it, then
    // "recordings" inside it without following a link, so that a linked
    // recordings folder refuses every path.
    const FileDescriptor audio(::open(app_audio_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::expected<int, int> opened = audio.get() >= 0
                                               ? open_folder_below(audio.get(), std::string(kRecordings))
                                               : std::expected<int, int>(std::unexpect, errno);
    const FileDescriptor recordings(opened.value_or(-1));

    std::uint64_t deleted = 0;
    for (const std::string& path : paths) {
        // Checked before looking at opened, so a malformed path is refused as such even when the
        // recordings folder could not be opened.
        const auto components = recordings_components(path);
        if (!components) {
            refuse(path);
            continue;
        }
        // Used for messages only; the removal itself goes through the descriptors, not through
        // this joined path.
        const fs::path joined = app_audio_folder / path;
        if (!opened) {
            if (opened.error() == ELOOP) {
                refuse(path);
            } else {
                delete_failed(joined, opened.error());
            }
            continue;
        }
        const RemovalResult removal = remove_inside(audio.get(), recordings.get(), *components);
        switch (removal.outcome) {
        case Removal::Removed: ++deleted; break;
        case Removal::Refused: refuse(path); break;
        case Removal::Failed: delete_failed(joined, removal.error); break;
        }
    }
    return deleted;
}

} // namespace korvanel::project_media
