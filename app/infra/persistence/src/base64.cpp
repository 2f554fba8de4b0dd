/*
 * Packs three bytes at a time into a 24-bit group and cuts it into four 6-bit indexes into the
 * alphabet; decoding reverses this through a 256-entry lookup table built at compile time. The
 * encoder sizes its text up front and fills it by index, so the length helper and the loop must
 * agree.
 */
#include "base64.hpp"

#include <array>
#include <cstdint>

namespace korvanel::persistence {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the 0 to 63 range of sextet values, so it can mark every character that is not in
// the alphabet, '=' included.
constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr auto sextets = decode_table();

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string text;
    text.resize(base64_encoded_length(bytes.size()));
    std::size_t out = 0;
    std::size_t i = 0;
    // Goes through unsigned char so that a byte of 0x80 or more is not sign-extended into the
    // upper bits of the group.
    const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        text[out++] = alphabet[group >> 18];
        text[out++] = alphabet[(group >> 12) & 0x3F];
        text[out++] = alphabet[(group >> 6) & 0x3F];
        text[out++] = alphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        // A single byte 0x4D gives 0x4D0000, hence indexes 19 and 16 and the text "TQ==".
        const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        text[out++] = alphabet[group >> 18];
        text[out++] = alphabet[(group >> 12) & 0x3F];
        text[out++] = rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        text[out++] = '=';
    }
    return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so the second to last exists.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 - padding);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint8_t value = k < data ? sextets[static_cast<unsigned char>(text[i + k])] : 0;
            if (value == invalid) return std::nullopt;
            group = group << 6 | value;
        }
        // Bits that fall outside the decoded bytes must be zero (canonical form).
        if (data == 2 && (group & 0xFFFF) != 0) return std::nullopt;
        // "TWE=" passes, while "TWF=" leaves 0x40 in the low byte and is refused.
        if (data == 3 && (group & 0xFF) != 0) return std::nullopt;
        bytes += static_cast<char>(group >> 16);
        if (data >= 3) bytes += static_cast<char>((group >> 8) & 0xFF);
        if (data == 4) bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

} // namespace korvanel::persistence
