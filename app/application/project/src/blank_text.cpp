/*
 * Tells whether a text is empty once white space is trimmed; "" counts as blank.
 */
#include "korvanel/project/blank_text.hpp"

#include "daw/core/white_space.hpp"

namespace korvanel::project {

bool is_blank_text(std::string_view text) noexcept { return daw::core::trim_white_space(text).empty(); }

} // namespace korvanel::project
