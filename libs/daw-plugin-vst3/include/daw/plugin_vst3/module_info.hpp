#pragma once
// A bundle's moduleinfo.json: line comments and trailing commas are removed
// outside strings, then the text is read as strict JSON (a repeated key, a wrong
// type or trailing text makes it unusable); only "Factory Info" {"Vendor"} and
// "Classes" are read. A missing, irregular, over 2 MiB, non-UTF-8 or class-less
// file is simply not available. Any thread.

#include "daw/plugin_api/plugin_info.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daw::plugin_vst3 {

inline constexpr std::size_t kModuleInfoMaxBytes = 2 * 1024 * 1024;

struct ModuleInfoClass {
    std::string cid;
    std::string category;
    std::string name;
    std::string vendor;
    std::string version;
    std::vector<std::string> sub_categories;
};

struct ModuleInfoFactory {
    std::string vendor;
};

struct ModuleInfo {
    ModuleInfoFactory factory_info;
    std::vector<ModuleInfoClass> classes;
};

// Contents/Resources/moduleinfo.json, else Contents/moduleinfo.json: the first
// that reads and names at least one class.
[[nodiscard]] std::optional<ModuleInfo> load_module_info(const std::filesystem::path& bundle_path);

// Reads the text of one file (after cleaning it); nothing when it is unusable.
[[nodiscard]] std::optional<ModuleInfo> read_module_info_text(std::string_view text);

// Describes the audio-module classes (category containing "Audio Module
// Class") in file order, unprobed: class id upper-cased, sub-categories joined
// with "|", vendor falling back to the factory's, ara when an "ARA Main Factory
// Class" entry of the same file has the same name.
[[nodiscard]] std::vector<plugin_api::PluginInfo> plugin_infos_from_module_info(
    const ModuleInfo& module_info, const std::filesystem::path& bundle_path);

// Drops line comments and commas before a closing bracket or brace, outside
// strings; everything else is kept.
[[nodiscard]] std::string clean_module_info_text(std::string_view text);

} // namespace daw::plugin_vst3
