/*
 * Chooses the path of the control socket, prepares its folder and claims the path for one process.
 * claim takes a lock file first, then clears away a socket file nobody listens on, binds, narrows
 * the permissions and listens last. The resulting ClaimedSocket owns the listener and the lock,
 * and remembers the device and inode of the file it made. release uses those to remove that very
 * file, and lets go of the lock at the end.
 */
#include "korvanel/control/control_socket_file.hpp"

#include "daw/core/system_error_text.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvanel::control {
namespace {

// Connections the kernel may queue while the server has yet to accept them.
constexpr int kBacklog = 16;

// The false says that the path is not held by another process, as opposed to the textless
// ClaimError{true, {}} that claim returns when it is.
ClaimError failure(const std::filesystem::path& path, std::string_view what, int error) {
    return ClaimError{false, "control socket " + path.string() + ": " + std::string(what) + ": " +
                                 daw::core::system_error_text(error)};
}

// The path must be shorter than sun_path, which claim checks before its first use; the zeroed rest
// then ends the string.
sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

// Whether something accepts connections on the socket file at `path`.
std::expected<bool, ClaimError> listener_answers(const std::filesystem::path& path) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::unexpected(failure(path, "socket", errno));
    const sockaddr_un address = address_of(path);
    const int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(probe);
    if (connected == 0) return true;
    // Refused means that the file is there but nobody listens, so it is stale. Other errors prove
    // nothing of the kind and are reported, which keeps claim from deleting the file.
    if (error == ECONNREFUSED) return false;
    return std::unexpected(failure(path, "connect to the existing socket", error));
}

} // namespace

std::expected<std::filesystem::path, std::string> default_socket_path(const shell::AppFolders::Environment& environment,
                                                                       const shell::FolderResult& data_dir) {
    // With /run/user/1000 the socket goes into /run/user/1000/korvanel. An unset or relative value
    // is passed over, and an error in data_dir matters only then.
    if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(*runtime).is_absolute()) {
        return std::filesystem::path(*runtime) / "korvanel" / kSocketFileName;
    }
    if (!data_dir) return std::unexpected(data_dir.error());
    return *data_dir / kSocketFileName;
}

std::expected<void, std::string> prepare_socket_folder(const std::filesystem::path& folder,
                                                       bool private_runtime_folder) {
    const auto fail = [&](std::string_view what, int error) {
        return std::unexpected("control socket folder " + folder.string() + ": " + std::string(what) + ": " +
                               daw::core::system_error_text(error));
    };
    // Missing parents first (only the data folder may lack them), each new one private.
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // For /a/b this tries /, /a and /a/b in turn. Folders that exist are left as they are, but
        // EEXIST also comes back for a plain file, hence the type check below.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail("create", errno);
    }
    struct stat info {};
    // lstat does not follow a link in the last place, so a link to a folder is refused as not a
    // folder.
    if (::lstat(folder.c_str(), &info) != 0) return fail("stat", errno);
    if (!S_ISDIR(info.st_mode)) return fail("not a folder", ENOTDIR);
    if (!private_runtime_folder) return {};
    if (info.st_uid != ::geteuid()) return fail("owned by another user", EPERM);
    // 0755 & 077 leaves 055, so the folder is narrowed to 0700; a folder at 0700 leaves 0 and is
    // not touched.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return fail("chmod 0700", errno);
    return {};
}

std::expected<ClaimedSocket, ClaimError> ClaimedSocket::claim(const std::filesystem::path& path) {
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        return std::unexpected(ClaimError{false, "control socket path " + path.string() + " is longer than " +
                                                     std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes"});
    }
    // The lock has a file of its own because the socket file is removed and made anew. It covers
    // the whole sequence from the look at the old file to the listen, so two claimers cannot
    // delete each other's socket.
    auto lock = shell::ExclusiveFileLock::take(path.native() + ".lock");
    if (!lock) {
        if (lock.error().held) return std::unexpected(ClaimError{true, {}});
        return std::unexpected(failure(path, lock.error().what, lock.error().error));
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return std::unexpected(failure(path, "a file that is not a socket is in the way", EEXIST));
        }
        auto answers = listener_answers(path);
        if (!answers) return std::unexpected(std::move(answers.error()));
        // Something listens here without holding the lock, and its socket is left in place.
        if (*answers) return std::unexpected(ClaimError{true, {}});
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(failure(path, "remove stale socket", errno));
        }
    } else if (errno != ENOENT) {
        return std::unexpected(failure(path, "stat", errno));
    }

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return std::unexpected(failure(path, "socket", errno));
    // Until a ClaimedSocket exists nothing else closes the listener. The error comes in as a value
    // because close may change errno.
    const auto fail_open = [&](std::string_view what, int error) {
        ::close(listener);
        return std::unexpected(failure(path, what, error));
    };
    const sockaddr_un address = address_of(path);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail_open("bind", errno);
    }
    // Before anyone may connect: only this user.
    struct stat bound {};
    // Connections are refused until listen is called, so the permissions are in force before the
    // first one can succeed. The lstat records the identity release compares later.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &bound) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return fail_open("chmod 0600", error);
    }
    // From bind onwards the file is this call's own, so a failure removes it as well.
    if (::listen(listener, kBacklog) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return fail_open("listen", error);
    }
    return ClaimedSocket(path, listener, std::move(*lock), bound.st_dev, bound.st_ino);
}

// The other object's listener becomes -1, which makes its release do nothing, so the socket file
// survives the move.
ClaimedSocket::ClaimedSocket(ClaimedSocket&& other) noexcept
    : path_(std::move(other.path_)), listener_(std::exchange(other.listener_, -1)), lock_(std::move(other.lock_)),
      device_(other.device_), inode_(other.inode_) {}

ClaimedSocket::~ClaimedSocket() { release(); }

void ClaimedSocket::release() noexcept {
    if (listener_ < 0) return;
    struct stat current {};
    // If another file has taken the path since, its device or inode differs and it stays.
    if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == device_ && current.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
    ::close(std::exchange(listener_, -1));
    // Last, so that no other claimer can put its own socket at the path between the check and the
    // unlink.
    lock_.reset();
}

} // namespace korvanel::control
