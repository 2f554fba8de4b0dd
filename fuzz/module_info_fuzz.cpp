// The moduleinfo.json reader on any text, and the plug-in descriptions made
// from what it reads: every description comes from one of the file's classes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daw/plugin_vst3/module_info.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace vst3 = daw::plugin_vst3;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vst3::clean_module_info_text(text);
    const auto info = vst3::read_module_info_text(text);
    if (!info) return 0;
    const auto plugins = vst3::plugin_infos_from_module_info(*info, "/fuzz/Example.vst3");
    FUZZ_CHECK(plugins.size() <= info->classes.size());
    return 0;
}
