#pragma once
// Standard Base64 with "=" padding. Decoding is strict: the length is a
// multiple of four, padding only at the end, no characters outside the
// alphabet and no stray bits in the last group, so every byte string has
// exactly one accepted text. Pure functions, any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::persistence {

// 4 × ceil(n / 3).
[[nodiscard]] constexpr std::size_t base64_encoded_length(std::size_t bytes) noexcept {
    return (bytes / 3 + (bytes % 3 != 0 ? 1 : 0)) * 4;
}

[[nodiscard]] std::string base64_encode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

} // namespace korvanel::persistence
