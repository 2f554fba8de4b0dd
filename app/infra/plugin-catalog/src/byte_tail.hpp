#pragma once
// The newest bytes of a stream, at most `limit` of them, in a ring that grows
// by doubling to the limit and then overwrites its oldest bytes, so appending
// never moves what it keeps. One owner at a time (callers lock).

#include <cstddef>
#include <string>
#include <string_view>

namespace korvanel::plugin_catalog {

class ByteTail {
public:
    ByteTail(std::size_t limit, std::size_t initial_capacity);

    void append(std::string_view bytes);
    // The kept bytes, oldest first, handed out without a copy; the tail is
    // empty afterwards.
    [[nodiscard]] std::string take();
    [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
    [[nodiscard]] std::size_t capacity() const noexcept { return bytes_.capacity(); }

private:
    std::size_t limit_;
    std::string bytes_; // grows to `limit_`; then `oldest_` marks the ring's start
    std::size_t oldest_ = 0;
};

} // namespace korvanel::plugin_catalog
