#pragma once
// The per-start token of the bridge: a version-4 UUID text drawn from the
// system's entropy source (getentropy, no fallback), and its comparison in
// time that does not depend on where a guess first differs. Any thread.

#include <expected>
#include <string>
#include <string_view>

namespace korvanel::mcp {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", or the system's error text.
[[nodiscard]] std::expected<std::string, std::string> make_bridge_token();

// Whether `given` is exactly `token`; only the length decides early.
[[nodiscard]] bool token_matches(std::string_view given, std::string_view token) noexcept;

} // namespace korvanel::mcp
