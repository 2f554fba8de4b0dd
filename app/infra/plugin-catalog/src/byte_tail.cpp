#include "byte_tail.hpp"

#include <algorithm>
#include <cstring>

namespace korvanel::plugin_catalog {

ByteTail::ByteTail(std::size_t limit, std::size_t initial_capacity) : limit_(limit) {
    bytes_.reserve(std::min(limit, initial_capacity));
}

void ByteTail::append(std::string_view bytes) {
    if (bytes.size() >= limit_) {
        bytes = bytes.substr(bytes.size() - limit_);
        bytes_.assign(bytes.begin(), bytes.end());
        oldest_ = 0;
        return;
    }
    if (bytes_.size() < limit_) {
        const std::size_t fill = std::min(bytes.size(), limit_ - bytes_.size());
        if (bytes_.size() + fill > bytes_.capacity()) {
            // Grow geometrically, but never past the limit.
            bytes_.reserve(std::min(limit_, std::max(bytes_.capacity() * 2, bytes_.size() + fill)));
        }
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(fill));
        bytes.remove_prefix(fill);
    }
    while (!bytes.empty()) {
        const std::size_t run = std::min(bytes.size(), limit_ - oldest_);
        std::memcpy(bytes_.data() + oldest_, bytes.data(), run);
        oldest_ = (oldest_ + run) % limit_;
        bytes.remove_prefix(run);
    }
}

std::string ByteTail::copy() const {
    std::string out;
    out.reserve(bytes_.size());
    out.append(bytes_.begin() + static_cast<std::ptrdiff_t>(oldest_), bytes_.end());
    out.append(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(oldest_));
    return out;
}

} // namespace korvanel::plugin_catalog
