#pragma once
// Whether a text is empty or holds only Unicode white space (the White_Space
// property), as ids and port names are judged after trimming. Bytes that are
// not valid UTF-8 count as content. Pure function, any thread.

#include <string_view>

namespace korvanel::project {

[[nodiscard]] bool is_blank_text(std::string_view text) noexcept;

} // namespace korvanel::project
