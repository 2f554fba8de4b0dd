/*
 * Fills a string up to the limit, then treats it as a ring whose oldest byte sits at oldest_,
 * which stays 0 until the string is full.
 */
#include "byte_tail.hpp"

#include <algorithm>
#include <cstring>

namespace korvanel::plugin_catalog {

ByteTail::ByteTail(std::size_t limit, std::size_t initial_capacity) : limit_(limit) {
    bytes_.reserve(std::min(limit, initial_capacity));
}

void ByteTail::append(std::string_view bytes) {
    // Input at least as long as the limit replaces everything, leaving less than one full turn for
    // the loop below.
    if (bytes.size() >= limit_) {
        bytes = bytes.substr(bytes.size() - limit_);
        bytes_.assign(bytes);
        oldest_ = 0;
        return;
    }
    if (bytes_.size() < limit_) {
        const std::size_t fill = std::min(bytes.size(), limit_ - bytes_.size());
        // Double the capacity, but never past the limit.
        std::size_t capacity = bytes_.capacity();
        while (capacity < bytes_.size() + fill) capacity = std::min(limit_, capacity * 2);
        bytes_.reserve(capacity);
        bytes_.append(bytes.substr(0, fill));
        bytes.remove_prefix(fill);
    }
    // With limit 8 and "abcdef" kept, appending "ghij" first fills in "gh", then writes "ij" over
    // "ab"; oldest_ becomes 2 and take() rotates to "cdefghij".
    while (!bytes.empty()) {
        const std::size_t run = std::min(bytes.size(), limit_ - oldest_);
        std::memcpy(bytes_.data() + oldest_, bytes.data(), run);
        oldest_ = (oldest_ + run) % limit_;
        bytes.remove_prefix(run);
    }
}

std::string ByteTail::take() {
    std::rotate(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(oldest_), bytes_.end());
    oldest_ = 0;
    return std::move(bytes_);
}

} // namespace korvanel::plugin_catalog
