/*
 * Names temporary files after the process that writes them and removes those whose writer is gone.
 * Process 42 writing song gets a name like .song.tmp-42@0123456789abcdef-7; cleanup takes such a
 * name apart, compares the part after the @ with this machine's mark and asks the kernel about the
 * pid. A name that does not parse, or a pid that cannot be judged from here, leaves the file in
 * place.
 */
#include "daw/core/process_temporary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>

namespace daw::core {
namespace {

bool all_digits(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A file that cannot be opened gives an empty string, not an error.
std::string first_line_of(const char* path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The kernel's boot id and the inode of this process's process-id namespace:
// together they say where a process id can be looked up. FNV-1a keeps the
// mark short enough for long file names.
std::string machine_mark_now() {
    std::string identity = first_line_of("/proc/sys/kernel/random/boot_id");
    struct stat namespace_info {};
    if (::stat("/proc/self/ns/pid", &namespace_info) == 0) identity += ":" + std::to_string(namespace_info.st_ino);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : identity) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

const std::string& this_machine_mark() {
    // Computed on the first call and kept, since the boot id cannot change while the process
    // lives.
    static const std::string mark = machine_mark_now();
    return mark;
}

std::string process_writer_mark(std::int64_t pid) { return std::to_string(pid) + "@" + this_machine_mark(); }

bool writer_has_ended(std::string_view mark) {
    const auto at = mark.find('@');
    // A pid from another boot or namespace cannot be looked up here, so its writer counts as not
    // ended. A mark without @ is judged by the pid alone.
    if (at != std::string_view::npos && mark.substr(at + 1) != this_machine_mark()) return false;
    const auto pid = decimal_process_id(mark.substr(0, at));
    return pid && process_has_ended(*pid);
}

std::string process_temporary_name(std::string_view name, std::int64_t pid, std::uint64_t sequence) {
    std::string text = ".";
    text += name;
    text += ".tmp-";
    text += process_writer_mark(pid);
    text += '-';
    text += std::to_string(sequence);
    return text;
}

std::optional<std::int64_t> decimal_process_id(std::string_view digits) noexcept {
    // Ten digits are enough for 2147483647 and keep the sum below far from overflowing.
    if (!all_digits(digits) || digits.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    // Zero must not get through: kill() takes it to mean the caller's own process group.
    if (value <= 0 || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return value;
}

// Undoes process_temporary_name() and returns the writer mark: .song.tmp-42@ab-7 with the name
// song gives 42@ab. The result is a view into entry and lives no longer than its characters.
std::optional<std::string_view> process_temporary_writer(std::string_view entry, std::string_view name) {
    constexpr std::string_view marker = ".tmp-";
    // The size must exceed prefix, name and marker together, so at least one character is left for
    // the mark.
    if (entry.size() <= 1 + name.size() + marker.size() || entry.front() != '.') return std::nullopt;
    entry.remove_prefix(1);
    if (!entry.starts_with(name) || !entry.substr(name.size()).starts_with(marker)) return std::nullopt;
    entry.remove_prefix(name.size() + marker.size());
    const auto dash = entry.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || !all_digits(entry.substr(dash + 1))) return std::nullopt;
    return entry.substr(0, dash);
}

// Signal 0 delivers nothing and only tests whether the pid exists. A pid reused by another process
// counts as running, which keeps the file.
bool process_has_ended(std::int64_t pid) noexcept {
    if (pid == ::getpid()) return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void remove_files_named(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& stale) {
    // A bare file name has an empty parent path, and opendir() would fail on that.
    const std::filesystem::path listed = folder.empty() ? std::filesystem::path(".") : folder;
    DIR* const directory = ::opendir(listed.c_str());
    if (directory == nullptr) return;
    const int fd = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (!stale(entry->d_name)) continue;
        struct stat info {};
        // Links are not followed, and anything but a regular file is left alone even when its name
        // matches.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        (void)::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(directory);
}

void remove_dead_process_temporaries(const std::filesystem::path& folder, std::string_view name) {
    remove_files_named(folder, [name](std::string_view entry) {
        const auto writer = process_temporary_writer(entry, name);
        return writer && writer_has_ended(*writer);
    });
}

} // namespace daw::core
