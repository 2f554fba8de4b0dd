#pragma once
// Writing the endpoint's answers: a JSON body written compactly with its
// members in ascending key order, under a head with Content-Type,
// Content-Length and "Connection: close"; the interim 100-continue line; and
// the empty 202 answer to a notification. Writes never raise SIGPIPE; the
// first failure is returned as its errno and the caller ignores it.

#include "daw/core/json_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace korvanel::mcp {

// Repeats interrupted and partial writes; `flags` are added to MSG_NOSIGNAL.
[[nodiscard]] std::expected<void, int> send_all(int fd, std::string_view bytes, int flags = 0) noexcept;

[[nodiscard]] std::string_view reason_phrase(int status) noexcept;

// The whole answer: head and compact body.
[[nodiscard]] std::string json_response(int status, const daw::core::json::Value& body);

std::expected<void, int> write_json_response(int fd, int status, const daw::core::json::Value& body);
// {"error": code}
std::expected<void, int> write_error_response(int fd, int status, std::string_view code);
std::expected<void, int> write_continue(int fd);
std::expected<void, int> write_accepted(int fd);

} // namespace korvanel::mcp
