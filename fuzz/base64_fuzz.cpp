// Strict Base64 on any text: a text it accepts is the one encoding of its
// bytes, and any bytes encode to a text that decodes back to them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "daw/core/base64.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = daw::core::base64_decode(text)) {
        FUZZ_CHECK(daw::core::base64_encode(std::span<const std::uint8_t>(*bytes)) == text);
    }
    const auto encoded = daw::core::base64_encode(text);
    FUZZ_CHECK(encoded.size() == daw::core::base64_encoded_length(size));
    const auto decoded = daw::core::base64_decode_to_string(encoded);
    FUZZ_CHECK(decoded && *decoded == text);
    return 0;
}
