#pragma once
// Writes all of `bytes` to a stream socket, going on after interruptions and
// short writes, without SIGPIPE; false once the peer is gone. Internal; the
// calling thread blocks until the bytes are out.

#include <cerrno>
#include <string_view>

#include <sys/socket.h>

namespace korvanel::control {

inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace korvanel::control
