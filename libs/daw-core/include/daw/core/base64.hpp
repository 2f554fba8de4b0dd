#pragma once
// Standard Base64 (alphabet "A"-"Z", "a"-"z", "0"-"9", "+", "/") with "="
// padding. Decoding is strict: a length that is a multiple of four, padding
// only at the end, no character outside the alphabet and no stray bits in the
// last group, so every byte string has exactly one accepted text. A refusal
// names the first fault ("invalid length 3", "invalid character at offset 5",
// "non-zero trailing bits at offset 2"). Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace daw::core {

// 4 × ceil(n / 3).
[[nodiscard]] constexpr std::size_t base64_encoded_length(std::size_t bytes) noexcept {
    return (bytes / 3 + (bytes % 3 != 0 ? 1 : 0)) * 4;
}

[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
// The same for bytes carried in a string.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);
// The same, the bytes carried in a string.
[[nodiscard]] std::expected<std::string, std::string> base64_decode_to_string(std::string_view text);

} // namespace daw::core
