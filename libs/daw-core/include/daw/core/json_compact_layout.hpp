#pragma once
// The compact form of JSON text that `JsonWriter` wrote in either layout: the
// text without the white space outside its strings. The pretty layout differs
// from the compact one by that white space alone, so this gives the compact
// writer's output for the same value in one pass over the bytes, without
// writing the value again. Pure function, any thread.

#include <string>
#include <string_view>

namespace daw::core::json {

// Appends the compact form of `written` to `out`.
void append_compact_layout(std::string& out, std::string_view written);

} // namespace daw::core::json
