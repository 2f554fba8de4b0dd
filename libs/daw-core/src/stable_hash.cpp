#include "daw/core/stable_hash.hpp"

#include <algorithm>

namespace daw::core {

namespace {
constexpr std::uint64_t kMinimumStableHash = 4096;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t key0, std::uint64_t key1) noexcept {
    SipHasher13 hasher(key0, key1);
    hasher.write(bytes);
    return hasher.finish();
}

std::uint64_t stable_hash_u64(std::string_view text) noexcept {
    SipHasher13 hasher;
    hasher.write(text);
    hasher.write_u8(0xff);
    return std::max(hasher.finish(), kMinimumStableHash);
}

} // namespace daw::core
