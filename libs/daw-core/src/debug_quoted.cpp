/*
 * Appends text to a string between double quotes, with quotes, backslashes and control bytes
 * replaced by escapes.
 */
#include "daw/core/debug_quoted.hpp"

namespace daw::core {

void append_debug_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            // Without the cast, bytes from 0x80 up would be negative where char is signed and land
            // here; with it, UTF-8 sequences pass through unchanged.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                static constexpr char kHex[] = "0123456789abcdef";
                const auto byte = static_cast<unsigned char>(c);
                out += "\\u{";
                // A leading zero is dropped: 0x1b ends as 1b, 0x07 as 7.
                if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xf]);
                out.push_back('}');
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

} // namespace daw::core
