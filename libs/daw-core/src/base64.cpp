/*
 * Converts bytes to padded Base64 text and back, accepting on the way back just the canonical
 * spelling. The public functions pick the byte type for two templates, which work in groups of
 * three bytes and four characters. The decoding table is built from the encoding alphabet at
 * compile time, so the two directions cannot drift apart.
 */
#include "daw/core/base64.hpp"

#include <array>

namespace daw::core {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;

// Inverse of the alphabet, indexed by character: 'A' gives 0 and '/' gives 63. Everything else,
// '=' included, keeps the marker, which no 6-bit value can equal.
constexpr std::array<std::uint8_t, 256> decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto sextets = decode_table();

template <typename Byte>
std::string encode(std::span<const Byte> bytes) {
    // Filled with '=' up front, so the padding is already there and the code below overwrites just
    // the places that carry data.
    std::string text(base64_encoded_length(bytes.size()), '=');
    // Goes through uint8_t first: a negative char would otherwise sign-extend and spill into the
    // other bytes of the group.
    const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])); };
    std::size_t out = 0;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        text[out++] = alphabet[group >> 18];
        text[out++] = alphabet[(group >> 12) & 0x3F];
        text[out++] = alphabet[(group >> 6) & 0x3F];
        text[out++] = alphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        // Missing bytes count as zero, which yields the zero trailing bits that decode insists on:
        // the single byte 0x4D becomes "TQ==".
        const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        text[out++] = alphabet[group >> 18];
        text[out++] = alphabet[(group >> 12) & 0x3F];
        if (rest == 2) text[out] = alphabet[(group >> 6) & 0x3F];
    }
    return text;
}

std::string at_offset(std::string what, std::size_t offset) {
    what += " at offset ";
    what += std::to_string(offset);
    return what;
}

template <typename Bytes>
std::expected<Bytes, std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected("invalid length " + std::to_string(text.size()));
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        std::size_t padding = 0;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[group + i];
            // "=" may stand only in the last two places of the last group.
            if (c == '=' && last && i >= 2) {
                ++padding;
                bits <<= 6;
                continue;
            }
            const std::uint8_t value = sextets[static_cast<unsigned char>(c)];
            // Data after padding fails here too: "AB=C" is refused at offset 3.
            if (value == invalid || padding > 0) return std::unexpected(at_offset("invalid character", group + i));
            bits = (bits << 6) | value;
        }
        // Bits that fall outside the decoded bytes must be zero (canonical form).
        const std::uint32_t stray = padding == 2 ? (bits & 0xFFFF) : padding == 1 ? (bits & 0xFF) : 0;
        // The offset is that of the last data character: "TR==" gives bits 0x4D1000, whose low 16
        // are not zero, so it fails at offset 1.
        if (stray != 0) return std::unexpected(at_offset("non-zero trailing bits", group + 3 - padding));
        bytes.push_back(static_cast<typename Bytes::value_type>(bits >> 16));
        if (padding < 2) bytes.push_back(static_cast<typename Bytes::value_type>((bits >> 8) & 0xFF));
        if (padding < 1) bytes.push_back(static_cast<typename Bytes::value_type>(bits & 0xFF));
    }
    return bytes;
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes); }

std::string base64_encode(std::string_view bytes) { return encode(std::span<const char>(bytes.data(), bytes.size())); }

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    return decode<std::vector<std::uint8_t>>(text);
}

std::expected<std::string, std::string> base64_decode_to_string(std::string_view text) {
    return decode<std::string>(text);
}

} // namespace daw::core
