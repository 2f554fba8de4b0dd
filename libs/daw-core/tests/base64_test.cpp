/*
 * Pins down the base64 functions: known pairs in both directions, the exact message for each
 * refused text, and a count showing that short byte strings have one accepted spelling each.
 * Decoding to bytes and to a string is held to the same results.
 */
#include "daw/core/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using daw::core::base64_decode;
using daw::core::base64_decode_to_string;
using daw::core::base64_encode;
using daw::core::base64_encoded_length;

TEST(Base64, KnownVectorsBothWays) {
    struct Vector {
        std::string_view bytes;
        std::string_view text;
    };
    // The last vector covers + and / as well as a zero byte, and needs its explicit length because
    // a plain literal would end at that zero. FB FF 00 splits into 62, 63, 60 and 0, which spell
    // +/8A.
    const Vector vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                              {std::string_view("\xFB\xFF\x00", 3), "+/8A"}};
    for (const Vector& v : vectors) {
        EXPECT_EQ(base64_encode(v.bytes), v.text);
        EXPECT_EQ(base64_encoded_length(v.bytes.size()), v.text.size());
        EXPECT_EQ(base64_decode_to_string(v.text), std::string(v.bytes)) << v.text;
        const std::vector<std::uint8_t> bytes(v.bytes.begin(), v.bytes.end());
        EXPECT_EQ(base64_encode(std::span<const std::uint8_t>(bytes)), v.text);
        EXPECT_EQ(base64_decode(v.text), bytes) << v.text;
    }
}

TEST(Base64, RefusesNonCanonicalTextNamingTheFirstFault) {
    struct Refusal {
        std::string_view text;
        std::string_view fault;
    };
    // The length is judged before the characters, so a trailing newline shows up as length 5. In
    // QR== the R is 17, binary 010001, and its low four bits belong to no byte; in QUJ= the same
    // holds for the low two bits of J. Padding is accepted only at the end, hence offset 2 for
    // QQ==AQID.
    const Refusal refusals[] = {
        {"abc", "invalid length 3"},
        {"QQ", "invalid length 2"},
        {"QR==", "non-zero trailing bits at offset 1"},
        {"QUJ=", "non-zero trailing bits at offset 2"},
        {"QQ=A", "invalid character at offset 3"},
        {"Q===", "invalid character at offset 1"},
        {"====", "invalid character at offset 0"},
        {"QQ==AQID", "invalid character at offset 2"},
        {"Zm9v Zg=", "invalid character at offset 4"},
        {"Zm9-", "invalid character at offset 3"},
        {"Zm9_", "invalid character at offset 3"},
        {std::string_view("Zm\0v", 4), "invalid character at offset 2"},
        {"Zm9v\n", "invalid length 5"},
    };
    for (const Refusal& r : refusals) {
        const auto decoded = base64_decode(r.text);
        ASSERT_FALSE(decoded.has_value()) << r.text;
        EXPECT_EQ(decoded.error(), r.fault) << r.text;
        EXPECT_EQ(base64_decode_to_string(r.text).error(), r.fault) << r.text;
    }
}

// Every padded last group is accepted exactly when it is the encoding of what
// it decodes to: 256 one-byte groups and 65536 two-byte groups.
TEST(Base64, EveryByteStringHasExactlyOneAcceptedText) {
    // Tries all 4096 two-character and all 262144 three-character groups, bad ones included, and
    // counts those that decode.
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t one_byte = 0;
    std::size_t two_bytes = 0;
    std::string text;
    for (char a : alphabet) {
        for (char b : alphabet) {
            text = {a, b, '=', '='};
            if (const auto bytes = base64_decode_to_string(text)) {
                ++one_byte;
                EXPECT_EQ(base64_encode(*bytes), text);
            }
            for (char c : alphabet) {
                text = {a, b, c, '='};
                if (const auto bytes = base64_decode_to_string(text)) {
                    ++two_bytes;
                    // Asserting stops at the first mismatch, where an expectation could print many
                    // thousands.
                    ASSERT_EQ(base64_encode(*bytes), text);
                }
            }
        }
    }
    // Each accepted text is the encoding of its own bytes, so no two share a result. Reaching 256
    // and 65536 therefore means that each one-byte and two-byte string is covered.
    EXPECT_EQ(one_byte, 256u);
    EXPECT_EQ(two_bytes, 65536u);
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
    std::vector<std::uint8_t> bytes;
    // Counts down from 255, so the value 0 comes last and is part of the longest input only.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
    // The lengths 250 to 256 pass through all three remainders modulo 3, and so through no
    // padding, one = and two.
    for (std::size_t length = 250; length <= bytes.size(); ++length) {
        const std::span<const std::uint8_t> part(bytes.data(), length);
        const auto decoded = base64_decode(base64_encode(part));
        ASSERT_TRUE(decoded.has_value()) << length;
        EXPECT_EQ(*decoded, std::vector<std::uint8_t>(part.begin(), part.end())) << length;
    }
}

} // namespace
