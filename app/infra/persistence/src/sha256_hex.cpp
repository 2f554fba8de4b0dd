#include "korvanel/persistence/sha256_hex.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <openssl/evp.h>

namespace korvanel::persistence {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        daw::core::fatal_invariant("SHA-256 digest failed");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (unsigned int i = 0; i < 32; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0xF];
    }
    return text;
}

} // namespace korvanel::persistence
