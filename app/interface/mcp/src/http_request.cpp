/*
 * Reads one HTTP/1 request from a socket in two steps, head then body, and parses the head into
 * method, path and lower-cased headers. Both steps draw on one receive routine that watches the
 * stop flag and a deadline, and they share a buffer: what arrives behind the blank line while the
 * head is read becomes the start of the body. The head must therefore be read first, and its
 * checked content length is what the body read is given. Failures come back as a kind, with a code
 * where the request itself or the receive is at fault.
 */
#include "korvanel/mcp/http_request.hpp"

#include "korvanel/mcp/bridge_timings.hpp"

#include "daw/core/utf8_text.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <thread>

namespace korvanel::mcp {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// The next run of non-blank characters, or an empty view.
std::string_view next_word(std::string_view& text) noexcept {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !is_space(text[end])) ++end;
    // The word is cut from the caller's view, so repeated calls walk along the line.
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// Accepts decimal digits after at most one plus sign; an empty text, a lone plus or any other
// character gives none.
std::optional<std::uint64_t> parse_length(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. For 18446744073709551615 the last
        // step compares 1844674407370955161 with an equal limit and passes; a final 6 lowers the
        // limit by one and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

ReadFailure error(std::string_view code) noexcept { return {ReadFailure::Kind::error, code}; }

} // namespace

// The first header of that name wins. Stored names are lower case, so the argument must be too,
// and the returned view lives no longer than the headers.
std::optional<std::string_view> header_value(const HttpHeaders& headers, std::string_view lower_name) {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

// Expects the head without its closing blank line. The error codes are string literals, so the
// returned views stay valid after the text is gone.
std::expected<HttpHead, std::string_view> parse_http_head(std::string_view text) {
    if (!daw::core::is_valid_utf8(text)) return std::unexpected("invalid_headers");
    // Without a line break find gives npos, and min turns that into the end of the text: a request
    // line with no headers is accepted.
    const std::size_t line_end = std::min(text.find("\r\n"), text.size());
    std::string_view request_line = text.substr(0, line_end);
    HttpHead head;
    const std::string_view method = next_word(request_line);
    if (method.empty()) return std::unexpected("missing_method");
    const std::string_view path = next_word(request_line);
    if (path.empty()) return std::unexpected("missing_path");
    const std::string_view version = next_word(request_line);
    if (version.empty()) return std::unexpected("missing_version");
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::unexpected("unsupported_http_version");
    head.method = method;
    head.path = path;

    std::string_view rest = line_end < text.size() ? text.substr(line_end + 2) : std::string_view{};
    while (true) {
        const std::size_t end = std::min(rest.find("\r\n"), rest.size());
        const std::string_view line = rest.substr(0, end);
        if (!line.empty()) {
            // The first colon divides name from value, so "Host: localhost:80" gives host and
            // localhost:80.
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::unexpected("invalid_header");
            std::string name(trim(line.substr(0, colon)));
            std::transform(name.begin(), name.end(), name.begin(), lower);
            head.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
        }
        if (end == rest.size()) break;
        rest.remove_prefix(end + 2);
    }

    if (const auto length_text = header_value(head.headers, "content-length")) {
        const auto length = parse_length(*length_text);
        if (!length) return std::unexpected("invalid_content_length");
        // Refused here, before any body is read, which bounds the allocation made for it later.
        if (*length > kMaxBodyBytes) return std::unexpected("body_too_large");
        head.content_length = *length;
    }
    const auto expect = header_value(head.headers, "expect");
    head.expects_continue = expect && equals_ignoring_case(*expect, "100-continue");
    return head;
}

// Sets got only when it returns data. Stop and deadline are checked before each receive, so the
// socket's receive time-out decides how late either is noticed while a receive blocks.
RequestReader::Chunk RequestReader::next(std::span<char> into, std::size_t& got,
                                         std::chrono::steady_clock::time_point deadline) {
    while (true) {
        if (stop_.load(std::memory_order_acquire)) return Chunk::stopped;
        if (std::chrono::steady_clock::now() >= deadline) return Chunk::timeout;
        const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return Chunk::data;
        }
        if (n == 0) return Chunk::end;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Chunk::failed;
        // A receive that would block or has timed out is tried again after a pause, which keeps a
        // non-blocking socket from spinning.
        std::this_thread::sleep_for(pause_);
    }
}

std::expected<HttpHead, ReadFailure> RequestReader::read_head() {
    std::array<char, kReadChunkBytes> chunk{};
    while (true) {
        std::size_t got = 0;
        switch (next(chunk, got, deadlines_.head)) {
        case Chunk::data: break;
        // A peer that closes without sending a byte is told apart from one that breaks off inside
        // the head.
        case Chunk::end: return std::unexpected(error(buffer_.empty() ? "empty" : "truncated"));
        case Chunk::timeout: return std::unexpected(ReadFailure{ReadFailure::Kind::timeout, {}});
        case Chunk::stopped: return std::unexpected(ReadFailure{ReadFailure::Kind::stopped, {}});
        case Chunk::failed: return std::unexpected(error("read_failed"));
        }
        // The blank line may straddle two reads, so only the last three bytes
        // before this read are searched again.
        const std::size_t search_from = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
        buffer_.append(chunk.data(), got);
        if (buffer_.size() > kMaxHeadBytes) return std::unexpected(error("headers_too_large"));
        const std::size_t blank = buffer_.find(kBlankLine, search_from);
        if (blank == std::string::npos) continue;
        // With the blank line at offset 120 the body starts at 124; bytes from there on are kept
        // for read_body.
        body_at_ = blank + kBlankLine.size();
        auto head = parse_http_head(std::string_view(buffer_).substr(0, blank));
        if (!head) return std::unexpected(error(head.error()));
        return std::move(*head);
    }
}

// Call once, after read_head has succeeded: it takes over the buffered bytes and clears the
// buffer.
std::expected<std::string, ReadFailure> RequestReader::read_body(std::uint64_t length) {
    // The length is at most 1 MiB, so the body is read straight into its final
    // place, as much per read as has arrived.
    std::string body = buffer_.substr(body_at_);
    // With length 10 and 14 bytes buffered, have is 10, the resize drops the other 4 and nothing
    // more is received. With 4 buffered, reading goes on at offset 4.
    std::size_t have = std::min<std::size_t>(body.size(), static_cast<std::size_t>(length));
    body.resize(static_cast<std::size_t>(length));
    buffer_.clear();
    body_at_ = 0;
    while (have < body.size()) {
        std::size_t got = 0;
        switch (next(std::span<char>(body).subspan(have), got, deadlines_.body)) {
        case Chunk::data: have += got; break;
        case Chunk::end: return std::unexpected(error("truncated_body"));
        case Chunk::timeout: return std::unexpected(ReadFailure{ReadFailure::Kind::timeout, {}});
        case Chunk::stopped: return std::unexpected(ReadFailure{ReadFailure::Kind::stopped, {}});
        case Chunk::failed: return std::unexpected(error("read_failed"));
        }
    }
    return body;
}

} // namespace korvanel::mcp
