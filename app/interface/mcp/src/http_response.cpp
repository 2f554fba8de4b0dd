/*
 * Builds complete HTTP/1.1 answers as text and sends them over a socket. The JSON answers share
 * one builder, and those with a body or a final status announce that the connection closes.
 */
#include "korvanel/mcp/http_response.hpp"

#include "daw/core/json_write.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace korvanel::mcp {

std::expected<void, int> send_all(int fd, std::string_view bytes, int flags) noexcept {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            // Part of the bytes may already be out. A send time-out, or a full buffer under
            // MSG_DONTWAIT, also ends here.
            return std::unexpected(errno);
        }
        // A send may take fewer bytes than offered; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

std::string_view reason_phrase(int status) noexcept {
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// Each extra header must bring its own line break, as in "Allow: POST\r\n", because the blank line
// follows directly.
std::string json_response(int status, const daw::core::json::Value& body, std::string_view extra_headers) {
    const std::string text = daw::core::json::to_compact_json(body);
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                         "\r\nConnection: close\r\n";
    answer += extra_headers;
    answer += "\r\n";
    answer += text;
    return answer;
}

std::string error_response(int status, std::string_view code, std::string_view extra_headers) {
    return json_response(status, daw::core::json::Value{{"error", code}}, extra_headers);
}

std::string_view accepted_response() noexcept {
    return "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string_view continue_line() noexcept { return "HTTP/1.1 100 Continue\r\n\r\n"; }

} // namespace korvanel::mcp
