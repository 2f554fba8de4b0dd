#pragma once
// A thin layer over the dynamic loader: open a library with every symbol bound
// at load time and none shared with later loads, look a symbol up, read the
// loader's pending error. Any thread; the loader's error text is per thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace daw::plugin_vst3::dyn_lib {

// The handle of the opened library, or the loader's error text.
[[nodiscard]] std::expected<void*, std::string> open(std::string_view path);

// The address of `name` in the library, or nothing.
[[nodiscard]] void* sym(void* handle, std::string_view name);

// The loader's pending error text, if any (reading it clears it).
[[nodiscard]] std::optional<std::string> last_error();

void close(void* handle) noexcept;

} // namespace daw::plugin_vst3::dyn_lib
