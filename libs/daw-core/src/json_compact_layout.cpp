#include "daw/core/json_compact_layout.hpp"

namespace daw::core::json {

void append_compact_layout(std::string& out, std::string_view written) {
    const std::size_t kept = out.size();
    // Never longer than what was written; the bytes are filled in place.
    out.resize_and_overwrite(kept + written.size(), [kept, written](char* buffer, std::size_t) {
        char* to = buffer + kept;
        const char* from = written.data();
        const char* const end = from + written.size();
        while (from != end) {
            const char c = *from++;
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
            *to++ = c;
            if (c != '"') continue;
            // A string's bytes stay as they are, up to its unescaped closing quote.
            while (from != end) {
                const char inside = *from++;
                *to++ = inside;
                if (inside == '"') break;
                if (inside == '\\' && from != end) *to++ = *from++;
            }
        }
        return static_cast<std::size_t>(to - buffer);
    });
}

} // namespace daw::core::json
