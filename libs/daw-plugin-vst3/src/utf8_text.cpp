#include "utf8_text.hpp"

namespace daw::plugin_vst3 {

namespace {

struct Sequence {
    std::size_t length; // bytes taken: the whole sequence, or its maximal invalid prefix
    bool valid;
};

// Reads one sequence by the well-formed byte table of Unicode (no overlongs,
// no surrogates, at most U+10FFFF). An invalid sequence covers its longest
// well-formed prefix, so that each gets one replacement character.
Sequence scan_sequence(std::string_view bytes, std::size_t position) noexcept {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(position);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t taken = 1;
    for (; taken < length && position + taken < bytes.size(); ++taken) {
        const unsigned char next = at(position + taken);
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
    }
    return {taken, taken == length};
}

} // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t position = 0; position < bytes.size();) {
        const Sequence sequence = scan_sequence(bytes, position);
        if (sequence.valid) {
            text.append(bytes.substr(position, sequence.length));
        } else {
            text.append("\xEF\xBF\xBD");
        }
        position += sequence.length;
    }
    return text;
}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position) noexcept {
    if (position >= text.size()) return std::nullopt;
    const auto at = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
    const std::size_t length = scan_sequence(text, position).length;
    const char32_t lead = at(position);
    char32_t code = 0;
    switch (length) {
    case 1: code = lead; break;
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
        if (high && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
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
