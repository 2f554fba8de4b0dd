/*
 * Decodes UTF-8 one code point at a time and converts UTF-16 to UTF-8. The decoder takes sequence
 * lengths from core::scan_utf8_sequence and relies on valid input, while the UTF-16 conversion
 * accepts arbitrary units and repairs them.
 */
#include "utf8_text.hpp"

namespace daw::plugin_vst3 {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position) noexcept {
    if (position >= text.size()) return std::nullopt;
    // Goes through unsigned char because char may be signed, and a byte such as 0xC3 would then be
    // sign-extended.
    const auto at = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
    const std::size_t length = core::scan_utf8_sequence(text, position).length;
    const char32_t lead = at(position);
    char32_t code = 0;
    switch (length) {
    case 1: code = lead; break;
    // For example, C3 A9 gives (0x03 << 6) | 0x29, which is 0xE9.
    case 2: code = ((lead & 0x1F) << 6) | (at(position + 1) & 0x3F); break;
    case 3: code = ((lead & 0x0F) << 12) | ((at(position + 1) & 0x3F) << 6) | (at(position + 2) & 0x3F); break;
    default:
        code = ((lead & 0x07) << 18) | ((at(position + 1) & 0x3F) << 12) | ((at(position + 2) & 0x3F) << 6) |
               (at(position + 3) & 0x3F);
        break;
    }
    position += length;
    return code;
}

namespace {

// The caller passes neither surrogates nor values above 0x10FFFF, so four bytes are enough.
void append_utf8(std::string& text, char32_t code_point) {
    if (code_point < 0x80) {
        text.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        text.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

} // namespace

std::string utf16_to_utf8_lossy(const char16_t* units, std::size_t max_units) {
    std::size_t length = 0;
    while (length < max_units && units[length] != u'\0') ++length;
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // The bound on i + 1 keeps a high surrogate at the very end from being paired with a unit
        // beyond the text.
        if (high && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600. The
            // extra step of i then skips the low half, which would otherwise be replaced as
            // unpaired.
            append_utf8(text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (high || low) {
            append_utf8(text, 0xFFFD);
        } else {
            append_utf8(text, unit);
        }
    }
    return text;
}

} // namespace daw::plugin_vst3
