/*
 * Decodes Base64 four characters at a time, gathering six bits from each into a 24-bit group and
 * cutting that into up to three bytes. A lookup table built at compile time maps characters to
 * values, and the first problem met ends the decoding with its offset.
 */
#include "base64_decode.hpp"

#include <array>

namespace korvanel::recovery {
namespace {

constexpr std::array<std::int8_t, 256> alphabet_values() {
    std::array<std::int8_t, 256> values{};
    // -1 marks characters outside the alphabet, "=" among them, so misplaced padding is refused by
    // the same test as any bad character.
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr auto values = alphabet_values();

std::string at_offset(std::string what, std::size_t offset) {
    what += " at offset ";
    what += std::to_string(offset);
    return what;
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        std::string message = "invalid length ";
        message += std::to_string(text.size());
        return std::unexpected(std::move(message));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        std::size_t padding = 0;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[group + i];
            // Padding counts only in the last two places of the final group. The shift still
            // happens, so the bytes stay in their usual positions.
            if (c == '=' && last && i >= 2) {
                ++padding;
                bits <<= 6;
                continue;
            }
            const std::int8_t value = values[static_cast<unsigned char>(c)];
            if (value < 0 || padding > 0) return std::unexpected(at_offset("invalid character", group + i));
            bits = (bits << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits below the last whole byte must be zero. "TQ==" gives 0x4D0000 and decodes to 0x4D;
        // "TR==" gives 0x4D1000 and fails at offset 1, the "R".
        const std::uint32_t stray = padding == 2 ? (bits & 0xFFFF) : padding == 1 ? (bits & 0xFF) : 0;
        if (stray != 0) return std::unexpected(at_offset("non-zero trailing bits", group + 3 - padding));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(bits));
    }
    return bytes;
}

} // namespace korvanel::recovery
