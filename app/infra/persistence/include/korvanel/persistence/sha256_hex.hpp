#pragma once
// SHA-256 of a byte string as 64 lower-case hex digits (OpenSSL EVP). Pure
// function, any thread.

#include <string>
#include <string_view>

namespace korvanel::persistence {

[[nodiscard]] std::string sha256_hex(std::string_view bytes);

} // namespace korvanel::persistence
