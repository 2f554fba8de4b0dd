#pragma once
// SipHash (Aumasson and Bernstein) with a chosen number of rounds, SipHash-1-3,
// and the stable text hashes derived from it: the identifier hash and the
// source id of a clip. Values are stored in project files and compared across
// runs, so they never depend on the process, platform or library version. Any
// thread; no allocation.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "daw/core/source_id.hpp"

namespace daw::core {

// Incremental SipHash-c-d over a byte stream.
template <int CompressionRounds, int FinalisationRounds>
class SipHasher {
public:
    explicit constexpr SipHasher(std::uint64_t key0 = 0, std::uint64_t key1 = 0) noexcept
        : v0_(key0 ^ 0x736f6d6570736575ULL),
          v1_(key1 ^ 0x646f72616e646f6dULL),
          v2_(key0 ^ 0x6c7967656e657261ULL),
          v3_(key1 ^ 0x7465646279746573ULL) {}

    constexpr void write_u8(std::uint8_t byte) noexcept {
        tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_len_);
        ++total_len_;
        if (++tail_len_ == 8) {
            compress(v0_, v1_, v2_, v3_, tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    constexpr void write(std::span<const std::uint8_t> bytes) noexcept {
        for (std::uint8_t b : bytes) write_u8(b);
    }
    constexpr void write(std::string_view text) noexcept {
        for (char c : text) write_u8(static_cast<std::uint8_t>(c));
    }

    // The hash of everything written so far; the hasher may be written to again.
    [[nodiscard]] constexpr std::uint64_t finish() const noexcept {
        std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
        compress(v0, v1, v2, v3, tail_ | ((total_len_ & 0xff) << 56));
        v2 ^= 0xff;
        for (int i = 0; i < FinalisationRounds; ++i) round(v0, v1, v2, v3);
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    static constexpr void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                                std::uint64_t& v3) noexcept {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }
    static constexpr void compress(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                                   std::uint64_t& v3, std::uint64_t block) noexcept {
        v3 ^= block;
        for (int i = 0; i < CompressionRounds; ++i) round(v0, v1, v2, v3);
        v0 ^= block;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0; // bytes not yet forming a whole 8-byte block, little-endian
    std::size_t tail_len_ = 0;
    std::uint64_t total_len_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// SipHash-1-3 of `bytes` with the given keys.
[[nodiscard]] std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t key0 = 0,
                                      std::uint64_t key1 = 0) noexcept;

// The identifier hash of a text: SipHash-1-3 with zero keys over the UTF-8 bytes
// followed by one 0xFF byte, raised to at least 4096 so it never meets the low,
// fixed source ids.
[[nodiscard]] std::uint64_t stable_hash_u64(std::string_view text) noexcept;

// A clip's source id from the hash of its id: the hash plus 4096, saturating at
// the largest value, so ids 0 to 4095 (the metronome and other fixed sources)
// never go to a clip.
[[nodiscard]] AudioSourceId audio_source_id_from_hash(std::uint64_t hash) noexcept;

// The source id of the clip `clip_id`: SipHash-1-3 with zero keys over its
// UTF-8 bytes and one 0xFF byte, through `audio_source_id_from_hash`.
[[nodiscard]] AudioSourceId audio_source_id_for(std::string_view clip_id) noexcept;

} // namespace daw::core
