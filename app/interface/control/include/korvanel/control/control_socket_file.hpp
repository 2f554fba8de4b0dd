#pragma once
// Where the control socket lives and how it is claimed. The default path is
// "$XDG_RUNTIME_DIR/korvanel/control.sock" (the folder created, or narrowed, to
// mode 0700), or "control.sock" in the application data folder when
// XDG_RUNTIME_DIR is unset or relative. Claiming takes an exclusive lock on
// "{path}.lock" for the life of the listener and refuses a path where a
// listener answers (`ClaimError::in_use`), so a second instance never takes
// over the first's socket; a socket file nobody listens on is replaced, any
// other file at the path is left alone and refused. The socket gets mode 0600.
// Releasing removes the socket file while it is still the one bound here.
// Called on one thread at a time.

#include "korvanel/shell/app_folders.hpp"
#include "korvanel/shell/exclusive_file_lock.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace korvanel::control {

inline constexpr std::string_view kSocketFileName = "control.sock";

[[nodiscard]] std::expected<std::filesystem::path, std::string> default_socket_path(
    const shell::AppFolders::Environment& environment, const shell::FolderResult& data_dir);

struct ClaimError {
    bool in_use = false;
    std::string text;
};

class ClaimedSocket {
public:
    // Binds and listens on `path`, whose folder exists.
    [[nodiscard]] static std::expected<ClaimedSocket, ClaimError> claim(const std::filesystem::path& path);

    ClaimedSocket(ClaimedSocket&& other) noexcept;
    ClaimedSocket& operator=(ClaimedSocket&&) = delete;
    ClaimedSocket(const ClaimedSocket&) = delete;
    ClaimedSocket& operator=(const ClaimedSocket&) = delete;
    ~ClaimedSocket();

    [[nodiscard]] int listener() const noexcept { return listener_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    // Closes the listener, removes the socket file if it is still this one's
    // and drops the lock; once.
    void release() noexcept;

private:
    ClaimedSocket(std::filesystem::path path, int listener, shell::ExclusiveFileLock lock, dev_t device, ino_t inode)
        : path_(std::move(path)), listener_(listener), lock_(std::move(lock)), device_(device), inode_(inode) {}

    std::filesystem::path path_;
    int listener_ = -1;
    std::optional<shell::ExclusiveFileLock> lock_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Creates the folder of the socket with its missing parents ("$XDG_RUNTIME_DIR/
// korvanel", the data folder, or the folder of a path the user gave), new
// folders with mode 0700; an existing "korvanel" runtime folder of this user
// is narrowed to 0700, one of another user refused.
[[nodiscard]] std::expected<void, std::string> prepare_socket_folder(const std::filesystem::path& folder,
                                                                     bool private_runtime_folder);

} // namespace korvanel::control
