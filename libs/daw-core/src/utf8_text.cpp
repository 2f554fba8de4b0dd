/*
 * Checks and repairs UTF-8 text. One scanner measures the sequence at a position; the validity
 * test stops at the first bad one, and the lossy copy puts U+FFFD in its place.
 */
#include "daw/core/utf8_text.hpp"

#include <cstddef>

namespace daw::core {

// Reads one sequence by the well-formed byte table of Unicode. An invalid
// sequence covers its longest well-formed prefix, so that each gets one
// replacement character.
Utf8Sequence scan_utf8_sequence(std::string_view bytes, std::size_t position) noexcept {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // The position must lie inside the text, as this read is not checked.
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
        // Length 1 even for a bad lead byte, so callers that step by the length always move on.
        return {1, false};
    }
    std::size_t taken = 1;
    for (; taken < length && position + taken < bytes.size(); ++taken) {
        const unsigned char next = at(position + taken);
        // Only the second byte has narrowed limits. For E2 82 41 the 82 fits and the 41 does not,
        // giving length 2 and not valid.
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
    }
    return {taken, taken == length};
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t position = 0; position < text.size();) {
        const Utf8Sequence sequence = scan_utf8_sequence(text, position);
        if (!sequence.valid) return false;
        position += sequence.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    // Only a starting size: a single bad byte grows to three.
    text.reserve(bytes.size());
    for (std::size_t position = 0; position < bytes.size();) {
        const Utf8Sequence sequence = scan_utf8_sequence(bytes, position);
        if (sequence.valid) {
            text.append(bytes.substr(position, sequence.length));
        } else {
            text.append("\xEF\xBF\xBD");
        }
        position += sequence.length;
    }
    return text;
}

} // namespace daw::core
