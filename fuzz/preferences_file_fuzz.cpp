// The preferences file reader on any file content: it gives the content back
// byte for byte when it is UTF-8 and refuses it otherwise.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "daw/core/utf8_text.hpp"
#include "fuzz_check.hpp"
#include "korvanel/persistence/preferences_file.hpp"
#include "scratch_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFolder folder("korvanel-preferences-fuzz");
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const auto path = folder.path() / korvanel::persistence::preferences_file_name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(size));
    const auto loaded = korvanel::persistence::load_preferences(path);
    if (daw::core::is_valid_utf8(content)) {
        FUZZ_CHECK(loaded && loaded->has_value() && **loaded == content);
    } else {
        FUZZ_CHECK(!loaded);
    }
    return 0;
}
