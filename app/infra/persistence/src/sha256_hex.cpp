/*
 * Computes SHA-256 through OpenSSL and returns it as 64 lowercase hex digits, in one call or piece
 * by piece. The hasher owns its context from constructor to destructor, and a failing OpenSSL call
 * is reported as a fatal invariant instead of an error value.
 */
#include "korvanel/persistence/sha256_hex.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <openssl/evp.h>

namespace korvanel::persistence {
namespace {

void start(EVP_MD_CTX* context) {
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) daw::core::fatal_invariant("SHA-256 digest failed");
}

} // namespace

std::string sha256_hex(std::string_view bytes) {
    Sha256Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr) daw::core::fatal_invariant("SHA-256 digest failed");
    start(context_);
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(context_); }

void Sha256Hasher::update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
        daw::core::fatal_invariant("SHA-256 digest failed");
    }
}

std::string Sha256Hasher::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest, &length) != 1 || length != 32) {
        daw::core::fatal_invariant("SHA-256 digest failed");
    }
    // Finalizing ends the digest, so the context is started again and the next update begins a
    // new, independent hash.
    start(context_);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(64, '0');
    for (unsigned int i = 0; i < 32; ++i) {
        // The high half of the byte comes first: 0xba becomes 'b' and then 'a'.
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0xF];
    }
    return text;
}

} // namespace korvanel::persistence
