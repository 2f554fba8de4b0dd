#include "korvanel/mcp/http_response.hpp"

#include "daw/core/json_write.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace korvanel::mcp {

std::expected<void, int> send_all(int fd, std::string_view bytes, int flags) noexcept {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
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
    case 408: return "Request Timeout";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

std::string json_response(int status, const daw::core::json::Value& body) {
    const std::string text = daw::core::json::to_compact_json(body);
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                         "\r\nConnection: close\r\n\r\n";
    answer += text;
    return answer;
}

std::expected<void, int> write_json_response(int fd, int status, const daw::core::json::Value& body) {
    return send_all(fd, json_response(status, body));
}

std::expected<void, int> write_error_response(int fd, int status, std::string_view code) {
    return write_json_response(fd, status, daw::core::json::Value{{"error", code}});
}

std::expected<void, int> write_continue(int fd) { return send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"); }

std::expected<void, int> write_accepted(int fd) {
    return send_all(fd, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

} // namespace korvanel::mcp
