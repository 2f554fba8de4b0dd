#pragma once
// Unicode white space (the White_Space property) at the ends of a text: the
// text without it, as names, messages and captured output are judged. Bytes
// that are not well-formed UTF-8 count as content. Pure functions, any thread.

#include <string_view>

namespace daw::core {

[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

} // namespace daw::core
