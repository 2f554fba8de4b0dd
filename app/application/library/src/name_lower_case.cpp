/*
 * Lowers names along two paths, bytes for pure ASCII and ICU for the rest, which agree on ASCII
 * letters.
 */
#include "name_lower_case.hpp"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace korvanel::library {

std::string lower_case(std::string_view utf8) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
    // ASCII.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string lowered(utf8);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lowered;
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale keeps the result independent of the user's language, so "I" becomes "i"
    // under Turkish settings too.
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    return lowered;
}

} // namespace korvanel::library
