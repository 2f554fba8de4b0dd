#pragma once
// Names in Unicode lower case (ICU, root locale), as listings are ordered and
// searched: ASCII names, the common case, are lowered without ICU. Input
// that is not UTF-8 is read with U+FFFD in place of its bad bytes. Pure; any
// thread.

#include <string>
#include <string_view>

namespace korvanel::library {

[[nodiscard]] std::string lower_case(std::string_view utf8);

} // namespace korvanel::library
