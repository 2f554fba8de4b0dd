// The JSON toolkit's parser on any text, both ways of treating repeated keys.
// A tree it accepts writes back (compact) to text that parses to the same
// tree, unless the tree holds text that is not UTF-8, which the writer
// replaces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"
#include "fuzz_check.hpp"

namespace json = daw::core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto refused = json::parse(text, {json::DuplicateKeys::refuse});
    const auto kept = json::parse(text);
    if (refused) FUZZ_CHECK(kept && *kept == *refused);
    if (!kept) return 0;
    std::string written;
    {
        auto writer = json::JsonWriter::compact(written);
        writer.value(*kept);
    }
    if (written.find("\xEF\xBF\xBD") != std::string::npos) return 0;
    const auto again = json::parse(written, {json::DuplicateKeys::refuse});
    FUZZ_CHECK(again && *again == *kept);
    return 0;
}
