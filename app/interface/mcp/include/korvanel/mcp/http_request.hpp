#pragma once
// Reading the one HTTP/1.x request of a bridge connection. The head is read
// first, in pieces of up to 4096 bytes (the body, whose size is known, straight
// into its place), until the blank line, the 16384-byte limit, the head's
// deadline, the stop flag or the end of the stream; its request line, headers
// and Content-Length are judged before any body byte is taken, so the caller
// can refuse a request without reading its body. A head without Content-Length
// is read (a GET has none); the caller decides whether its request needs one.
// The body must have come by the request's deadline. Failures are the
// endpoint's error codes ("empty", "truncated", "headers_too_large", ...), a
// deadline, or the stop flag. One reader per connection thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvanel::mcp {

// Names lower-cased, names and values trimmed, in arrival order, repeats kept.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpHead {
    std::string method;
    std::string path; // as sent, query included
    HttpHeaders headers;
    std::optional<std::uint64_t> content_length;
    bool expects_continue = false;
};

struct ReadFailure {
    enum class Kind { error, timeout, stopped };
    Kind kind;
    std::string_view code; // for `error`
};

// The value of the first header named `lower_name`, or none.
[[nodiscard]] std::optional<std::string_view> header_value(const HttpHeaders& headers, std::string_view lower_name);

// The head's text (before the first blank line) judged: its error code or the head.
[[nodiscard]] std::expected<HttpHead, std::string_view> parse_http_head(std::string_view text);

class RequestReader {
public:
    struct Deadlines {
        std::chrono::steady_clock::time_point head;
        std::chrono::steady_clock::time_point body;
    };

    // `fd` is a blocking socket whose receive time-out is the read time-out.
    RequestReader(int fd, const std::atomic<bool>& stop, Deadlines deadlines, std::chrono::milliseconds pause) noexcept
        : fd_(fd), stop_(stop), deadlines_(deadlines), pause_(pause) {}

    [[nodiscard]] std::expected<HttpHead, ReadFailure> read_head();
    // The body after `read_head`, exactly `length` bytes; bytes beyond are dropped.
    [[nodiscard]] std::expected<std::string, ReadFailure> read_body(std::uint64_t length);

private:
    enum class Chunk { data, end, timeout, stopped, failed };
    // One read of up to `into.size()` bytes before `deadline`, retried while none arrive.
    Chunk next(std::span<char> into, std::size_t& got, std::chrono::steady_clock::time_point deadline);

    int fd_;
    const std::atomic<bool>& stop_;
    Deadlines deadlines_;
    std::chrono::milliseconds pause_;
    std::string buffer_;    // the head as read, then what followed it
    std::size_t body_at_ = 0; // where the body begins in `buffer_`
};

} // namespace korvanel::mcp
