#pragma once
// SHA-256 (OpenSSL EVP) as 64 lower-case hex digits: of a byte string at once
// (`sha256_hex`), or of bytes fed piece by piece (`Sha256Hasher`, for files
// streamed block by block). Any thread; a hasher belongs to one thread at a
// time. A failing digest library is a broken invariant, not an error value.

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace korvanel::persistence {

[[nodiscard]] std::string sha256_hex(std::string_view bytes);

class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far; the hasher then starts again empty.
    [[nodiscard]] std::string finish();

private:
    evp_md_ctx_st* context_;
};

} // namespace korvanel::persistence
