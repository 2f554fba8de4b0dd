#pragma once
// Standard Base64 with "=" padding, decoded strictly: a length that is a
// multiple of four, padding only at the end and no stray bits in the last
// group. Fails with a text naming the first problem. Pure; any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::recovery {

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

} // namespace korvanel::recovery
