#include "daw/core/stable_hash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using daw::core::SipHasher13;
using daw::core::SipHasher24;

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// The published SipHash-2-4 vectors: key 00 01 .. 0f, message 00 01 .. (len-1).
// They pin the shared state, block and length handling; SipHash-1-3 differs only
// in its round counts.
TEST(SipHash, MatchesThePublishedSipHash24Vectors) {
    constexpr std::uint64_t k0 = 0x0706050403020100ULL;
    constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    struct Case {
        std::size_t length;
        std::uint64_t hash;
    };
    constexpr std::array<Case, 10> cases{{
        {0, 0x726fdb47dd0e0e31ULL},
        {1, 0x74f839c593dc67fdULL},
        {2, 0x0d6c8009d9a94f5aULL},
        {3, 0x85676696d7fb7e2dULL},
        {4, 0xcf2794e0277187b7ULL},
        {5, 0x18765564cd99a68dULL},
        {6, 0xcbc9466e58fee3ceULL},
        {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL},
        {15, 0xa129ca6149be45e5ULL},
    }};
    for (const Case& c : cases) {
        SipHasher24 hasher(k0, k1);
        hasher.write(counting_bytes(c.length));
        EXPECT_EQ(hasher.finish(), c.hash) << "message length " << c.length;
    }
}

// Values of SipHash-1-3 with zero keys over the text and one 0xFF byte, as an
// independent implementation computes them.
TEST(SipHash, StableHashMatchesAnIndependentSipHash13) {
    struct Case {
        std::string_view text;
        std::uint64_t hash;
    };
    const std::array<Case, 6> cases{{
        {"", 3476900567878811119ULL},
        {"a", 8186225505942432243ULL},
        {"track-1", 2077353380301930426ULL},
        {"__korvanel_track_input__:", 303594628116278916ULL},
        {"hello world, longer than 8 bytes", 522762430837815321ULL},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 5023470454829861438ULL},
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(daw::core::stable_hash_u64(c.text), c.hash) << c.text;
    }
    EXPECT_EQ(daw::core::siphash13(counting_bytes(15)), 17514137373579004394ULL);
}

// A clip's id adds 4096 to the hash instead of raising it to 4096, so the two
// rules give different ids for the same text.
TEST(SipHash, ClipSourceIdIsTheHashPlus4096) {
    EXPECT_EQ(daw::core::audio_source_id_for("abc").value, 17224545590736205085ULL);
    EXPECT_EQ(daw::core::audio_source_id_for("abc").value, 0xEF09E0F4895A351DULL);
    EXPECT_EQ(daw::core::audio_source_id_for("a").value, 8186225505942432243ULL + 4096);
    EXPECT_NE(daw::core::audio_source_id_for("a").value, daw::core::stable_hash_u64("a"));
}

TEST(SipHash, ClipSourceIdSaturatesAtTheTopOfTheRange) {
    constexpr std::uint64_t kLargest = ~std::uint64_t{0};
    struct Case {
        std::uint64_t hash;
        std::uint64_t id;
    };
    const std::array<Case, 6> cases{{
        {0, 4096},
        {kLargest - 4097, kLargest - 1},
        {kLargest - 4096, kLargest},
        {kLargest - 4095, kLargest},
        {kLargest - 1, kLargest},
        {kLargest, kLargest},
    }};
    for (const Case& c : cases) {
        EXPECT_EQ(daw::core::audio_source_id_from_hash(c.hash).value, c.id) << c.hash;
    }
}

TEST(SipHash, IncrementalWritesEqualOneWrite) {
    const auto bytes = counting_bytes(37);
    SipHasher13 split;
    split.write(std::span(bytes).first(5));
    split.write(std::span(bytes).subspan(5, 11));
    split.write(std::span(bytes).subspan(16));
    EXPECT_EQ(split.finish(), daw::core::siphash13(bytes));
    // finish() does not consume the state.
    EXPECT_EQ(split.finish(), daw::core::siphash13(bytes));
}

} // namespace
