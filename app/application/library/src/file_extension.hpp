#pragma once
// A file name's extension as listings, image reads and thumbnails use it:
// the bytes after the last ".", none when there is no "." or the only one
// opens the name (".profile"), empty after a trailing "." ("notes."); then
// in lower case, and none when it is not valid UTF-8. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace korvanel::library {

[[nodiscard]] std::optional<std::string> lower_case_extension(std::string_view file_name);

} // namespace korvanel::library
