/*
 * Holds the client end of a Unix stream socket and cuts what it receives into lines. send_line
 * adds the newline that ends a request, and read_line blocks until a whole line has come, keeping
 * what follows in buffer_ for the next call. A moved-from client holds -1 in fd_, so one object
 * closes the descriptor.
 */
#include "korvanel/control/control_client.hpp"

#include "send_all.hpp"

#include "daw/core/system_error_text.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvanel::control {

std::expected<ControlClient, std::string> ControlClient::connect(const std::filesystem::path& path) {
    sockaddr_un address{};
    // The copy below leaves out the terminator and relies on the zeroed address, so one byte must
    // stay free: of the 108 bytes on Linux a path may take 107.
    if (path.native().size() >= sizeof address.sun_path) {
        return std::unexpected("cannot connect to " + path.string() + ": the path is too long");
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected("cannot connect to " + path.string() + ": " + daw::core::system_error_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected("cannot connect to " + path.string() + ": " + daw::core::system_error_text(error));
    }
    return ControlClient(fd);
}

ControlClient::ControlClient(ControlClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

ControlClient& ControlClient::operator=(ControlClient&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

ControlClient::~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool ControlClient::send_line(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    return send_bytes(bytes);
}

bool ControlClient::send_bytes(std::string_view bytes) { return send_all(fd_, bytes); }

// With "a\nb" in the buffer this returns "a" and keeps "b". At the end of the stream or on an
// error it returns nothing, even if an unended tail is left in buffer_.
std::optional<std::string> ControlClient::read_line() {
    std::size_t scanned = 0;
    for (;;) {
        if (const auto end = buffer_.find('\n', scanned); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        // No newline so far, so the next search starts at the first new byte.
        scanned = buffer_.size();
        char chunk[65536];
        const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

// Ends the sending half alone: answers can still be read.
void ControlClient::finish_sending() { ::shutdown(fd_, SHUT_WR); }

} // namespace korvanel::control
