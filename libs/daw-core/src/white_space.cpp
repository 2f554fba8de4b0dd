/*
 * Trims Unicode white space from both ends of UTF-8 text and returns a view into the caller's
 * characters. Invalid bytes count as content and end the trimming.
 */
#include "daw/core/white_space.hpp"

#include "daw/core/utf8_text.hpp"

#include <cstddef>

namespace daw::core {
namespace {

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the white-space character that starts at `at`; 0 when the
// sequence there is content.
std::size_t white_space_length(std::string_view text, std::size_t at) noexcept {
    const Utf8Sequence sequence = scan_utf8_sequence(text, at);
    if (!sequence.valid) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // The shift leaves only the lead byte's payload bits: 0x1F for two bytes, 0x0F for three. E3
    // 80 80 starts with 3 and ends as 0x3000.
    char32_t c = sequence.length == 1 ? byte(0) : byte(0) & (0x7F >> sequence.length);
    for (std::size_t i = 1; i < sequence.length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return is_white_space(c) ? sequence.length : 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = white_space_length(text, begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last character starts at most three continuation bytes back.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t length = white_space_length(text, start);
        // The character found must reach exactly to the end. With a space followed by a stray
        // 0x80, start steps back to the space, whose length 1 falls short, so the stray byte is
        // kept.
        if (length == 0 || start + length != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace daw::core
