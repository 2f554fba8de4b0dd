#include "korvanel/persistence/preferences_file.hpp"

#include "system_error_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace korvanel::persistence {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        if (byte(i + 1) < low || byte(i + 1) > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::string failure(std::string_view step, const std::filesystem::path& path, const std::string& detail) {
    std::string text(step);
    text += ' ';
    text += path.string();
    text += ": ";
    text += detail;
    return text;
}

class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    // Closes now; the close's own errno, or 0.
    [[nodiscard]] int close() noexcept {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

} // namespace

std::expected<std::optional<std::string>, std::string> load_preferences(const std::filesystem::path& path) {
    OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(failure("read", path, system_error_text(errno)));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failure("read", path, system_error_text(errno)));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (!is_valid_utf8(text)) {
        return std::unexpected(failure("read", path, "stream did not contain valid UTF-8"));
    }
    return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> save_to_path(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        std::string message = "no parent dir for ";
        message += path.string();
        return std::unexpected(std::move(message));
    }
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) return std::unexpected(failure("create", folder, system_error_text(created.value())));

    std::filesystem::path temporary = path;
    temporary.replace_extension("json.tmp");
    OwnedFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return std::unexpected(failure("create", temporary, system_error_text(errno)));
    if (const int error = write_all(file.get(), text); error != 0) {
        return std::unexpected(failure("write", temporary, system_error_text(error)));
    }
    if (const int error = fsync_retrying(file.get()); error != 0) {
        return std::unexpected(failure("fsync", temporary, system_error_text(error)));
    }
    if (const int error = file.close(); error != 0) {
        return std::unexpected(failure("write", temporary, system_error_text(error)));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return std::unexpected(failure("rename to", path, system_error_text(errno)));
    }
    // The rename itself is durable only once the folder entry is on disk.
    OwnedFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return std::unexpected(failure("fsync", folder, system_error_text(errno)));
    if (const int error = fsync_retrying(directory.get()); error != 0) {
        return std::unexpected(failure("fsync", folder, system_error_text(error)));
    }
    return {};
}

} // namespace korvanel::persistence
