#pragma once
// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF), and their display form with every invalid sequence
// replaced by U+FFFD, for names, paths and texts that come from files and
// plug-ins. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace daw::core {

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// The bytes taken by the sequence that starts at `position` (inside `text`):
// the whole sequence when it is well formed, else its longest well-formed
// prefix, at least 1.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t position) noexcept;

// The bytes with every maximal invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

} // namespace daw::core
