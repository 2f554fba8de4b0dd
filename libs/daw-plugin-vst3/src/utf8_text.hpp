#pragma once
// UTF-8 checks and repairs for texts that come from plug-ins and the file
// system: invalid sequences become U+FFFD, the way paths and plug-in strings
// are shown. Pure functions; any thread.

#include "daw/core/utf8_text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace daw::plugin_vst3 {

using core::is_valid_utf8;
using core::lossy_utf8;

// UTF-16 code units up to the first zero (at most `max_units` of them) as
// UTF-8, each unpaired surrogate replaced by U+FFFD.
[[nodiscard]] std::string utf16_to_utf8_lossy(const char16_t* units, std::size_t max_units);

// Decodes the code point starting at `position` of valid UTF-8 text and moves
// `position` past it; nothing at the end of the text.
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position) noexcept;

} // namespace daw::plugin_vst3
