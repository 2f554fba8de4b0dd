#pragma once
// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF), for names and texts that come from files and
// plug-ins. Pure; any thread.

#include <string_view>

namespace daw::core {

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

} // namespace daw::core
