/*
 * Turns text into 64-bit ids with SipHash-1-3 and keeps those ids at 4096 or above, by raising
 * small hashes for stable_hash_u64 and by adding an offset for clips.
 */
#include "daw/core/stable_hash.hpp"

#include <algorithm>
#include <limits>

namespace daw::core {

namespace {

constexpr std::uint64_t kMinimumStableHash = 4096;
constexpr std::uint64_t kClipSourceIdOffset = 4096;

std::uint64_t text_hash(std::string_view text) noexcept {
    SipHasher13 hasher;
    hasher.write(text);
    // No UTF-8 text contains this byte. It is part of the hashed input, so leaving it out would
    // change the ids.
    hasher.write_u8(0xff);
    return hasher.finish();
}

} // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t key0, std::uint64_t key1) noexcept {
    SipHasher13 hasher(key0, key1);
    hasher.write(bytes);
    return hasher.finish();
}

std::uint64_t stable_hash_u64(std::string_view text) noexcept { return std::max(text_hash(text), kMinimumStableHash); }

AudioSourceId audio_source_id_from_hash(std::uint64_t hash) noexcept {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    // Stops at the largest value, because a wrapped sum would land below 4096.
    return AudioSourceId{hash > kLargest - kClipSourceIdOffset ? kLargest : hash + kClipSourceIdOffset};
}

AudioSourceId audio_source_id_for(std::string_view clip_id) noexcept {
    return audio_source_id_from_hash(text_hash(clip_id));
}

} // namespace daw::core
