// The project document decode (parse, repairs, migrations, checks) on any
// bytes, with an empty device inventory. A project it loads encodes, and the
// encoded document loads again and encodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "korvanel/persistence/project_document_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace persistence = korvanel::persistence;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto loaded = persistence::decode(bytes, {});
    if (!loaded) return 0;
    const auto encoded = persistence::encode(loaded->project);
    FUZZ_CHECK(encoded);
    const auto reloaded = persistence::decode(*encoded, {});
    FUZZ_CHECK(reloaded);
    const auto reencoded = persistence::encode(reloaded->project);
    FUZZ_CHECK(reencoded && *reencoded == *encoded);
    return 0;
}
