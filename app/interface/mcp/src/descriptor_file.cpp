/*
 * Writes, reads and removes the JSON descriptor that records a running bridge's process id and
 * port. A starting bridge clears an older descriptor before it writes its own, and a stopping one
 * deletes the file if it still describes that bridge. Both decisions rest on the pid read back
 * from the file, and a file that cannot be read as a descriptor counts as having no owner.
 */
#include "korvanel/mcp/descriptor_file.hpp"

#include "korvanel/persistence/atomic_file_replace.hpp"
#include "korvanel/persistence/bounded_file_read.hpp"
#include "korvanel/persistence/system_error_text.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

namespace korvanel::mcp {
namespace {

// A descriptor is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kMaxDescriptorBytes = 65536;

// The descriptor in the file; none when it is missing, is no regular file of
// at most 64 KiB, or does not parse.
std::optional<McpBridgeDescriptor> read_descriptor(const std::filesystem::path& path) {
    const auto text = persistence::read_bytes_with_size_cap(path, kMaxDescriptorBytes, persistence::file_too_large);
    if (!text) return std::nullopt;
    const auto parsed = json::parse(*text);
    if (!parsed) return std::nullopt;
    auto descriptor = json::read<McpBridgeDescriptor>(*parsed, json::ReadContext{});
    if (!descriptor) return std::nullopt;
    return std::move(*descriptor);
}

// Signal 0 delivers nothing and just tests for the process; a failure other than ESRCH, such as
// EPERM, still means it exists. Pid 0 and values that would turn negative are refused first,
// because kill reads those as process groups.
bool process_runs(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void report_left_in_place(std::uint32_t pid) {
    std::fprintf(stderr, "[mcp_bridge] descriptor of running process %u left in place\n", pid);
}

} // namespace

std::string descriptor_text(const McpBridgeDescriptor& descriptor) { return json::to_pretty_json(descriptor); }

std::expected<void, std::string> write_descriptor(const std::filesystem::path& path,
                                                  const McpBridgeDescriptor& descriptor) {
    // The temporary name is the file's own with a dot before and .tmp after, so a.json goes
    // through .a.json.tmp.
    const auto written = persistence::atomic_file_replace(path, "." + path.filename().string() + ".tmp",
                                                          descriptor_text(descriptor),
                                                          persistence::AtomicReplaceMode::owner_only);
    if (!written) return std::unexpected("write mcp descriptor: " + written.error().display());
    return {};
}

std::expected<bool, std::string> cleanup_stale_descriptor(const std::filesystem::path& data_dir,
                                                          DataFolderHold hold) {
    const std::filesystem::path path = data_dir / kDescriptorFileName;
    const auto descriptor = read_descriptor(path);
    const bool other_runs =
        descriptor && descriptor->pid != static_cast<std::uint32_t>(::getpid()) && process_runs(descriptor->pid);
    // False tells the caller to write no descriptor, as the file belongs to a live process. With
    // any other hold the file goes even if its pid runs, since that number may have been reused.
    if (other_runs && hold == DataFolderHold::unknown) {
        std::fprintf(stderr, "[mcp_bridge] descriptor of running process %u left in place; this bridge writes no descriptor\n",
                     descriptor->pid);
        return false;
    }
    // A file that did not parse is removed here too, and one already gone counts as success.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected("remove stale mcp descriptor: " + persistence::system_error_text(errno));
    }
    if (other_runs) {
        std::fprintf(stderr, "[mcp_bridge] descriptor of process %u removed: this instance holds the data folder\n",
                     descriptor->pid);
    }
    return true;
}

void remove_own_descriptor(const std::filesystem::path& path, std::uint32_t pid, std::uint16_t port) {
    const auto descriptor = read_descriptor(path);
    if (!descriptor) return;
    // Pid and port must both match. The same pid with another port is kept without a message.
    if (descriptor->pid != pid || descriptor->port != port) {
        if (descriptor->pid != pid) report_left_in_place(descriptor->pid);
        return;
    }
    (void)::unlink(path.c_str());
}

std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // Each prefix is made in turn: /a/b tries /, /a and /a/b. Mode 0700 applies to folders
        // created here; existing ones keep theirs.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return std::unexpected("create app data dir: " + persistence::system_error_text(errno));
    }
    // An existing file of the folder's name also reads EEXIST above.
    struct stat status {};
    const int error = ::stat(folder.c_str(), &status) != 0 ? errno : S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    if (error != 0) return std::unexpected("create app data dir: " + persistence::system_error_text(error));
    return {};
}

} // namespace korvanel::mcp
