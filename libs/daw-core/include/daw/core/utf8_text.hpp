#pragma once
// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF), and their lossy repair, for names, paths and texts
// that come from files, plug-ins and the command line. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace daw::core {

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// The sequence starting at `position` (< size): its whole length when it is
// well-formed, else the length of its longest well-formed prefix (at least 1),
// which is replaced as one unit.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
[[nodiscard]] Utf8Sequence scan_utf8_sequence(std::string_view bytes, std::size_t position) noexcept;

// The bytes with every maximal invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

} // namespace daw::core
