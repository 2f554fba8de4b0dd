/*
 * Makes the bridge token from 16 random bytes, written as a version 4 UUID of 36 characters, and
 * checks a presented token against it.
 */
#include "korvanel/mcp/bridge_token.hpp"

#include "korvanel/persistence/system_error_text.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvanel::mcp {

std::expected<std::string, std::string> make_bridge_token() {
    std::array<std::uint8_t, 16> bytes{};
    if (::getentropy(bytes.data(), bytes.size()) != 0) {
        return std::unexpected(persistence::system_error_text(errno));
    }
    // Version 4 goes into byte 6 and the variant bits 10 into byte 8: 0xff becomes 0x4f and 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

bool token_matches(std::string_view given, std::string_view token) noexcept {
    // An empty token matches nothing. Equal sizes keep the constant-time comparison within both
    // views.
    if (given.size() != token.size() || token.empty()) return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

} // namespace korvanel::mcp
