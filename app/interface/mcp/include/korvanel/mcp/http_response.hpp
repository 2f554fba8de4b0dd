#pragma once
// The endpoint's answers as bytes: a JSON body written compactly with its
// members in ascending key order, under a head with Content-Type,
// Content-Length, "Connection: close" and any extra header lines; the interim
// 100-continue line; and the empty 202 answer to a message that needs no
// answer. `send_all` writes them without raising SIGPIPE and returns the first
// failure as its errno, which callers ignore. Pure builders; any thread.

#include "daw/core/json_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace korvanel::mcp {

// Repeats interrupted and partial writes; `flags` are added to MSG_NOSIGNAL.
[[nodiscard]] std::expected<void, int> send_all(int fd, std::string_view bytes, int flags = 0) noexcept;

[[nodiscard]] std::string_view reason_phrase(int status) noexcept;

// The whole answer: head and compact body; `extra_headers` are whole lines,
// each ended by CR LF.
[[nodiscard]] std::string json_response(int status, const daw::core::json::Value& body,
                                        std::string_view extra_headers = {});
// {"error": code}
[[nodiscard]] std::string error_response(int status, std::string_view code, std::string_view extra_headers = {});
[[nodiscard]] std::string_view accepted_response() noexcept;
[[nodiscard]] std::string_view continue_line() noexcept;

} // namespace korvanel::mcp
