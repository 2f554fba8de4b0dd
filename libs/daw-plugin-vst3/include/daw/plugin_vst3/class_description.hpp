#pragma once
// What a loaded plug-in factory says about its classes, as texts and flags:
// fixed-width character fields, class ids in hex, the instrument rule, the ARA
// main factory class names and the description of one class. Stateless; none
// fails. Callers passing a factory hold its module's operation lock.

#include "daw/plugin_vst3/abi/factory.hpp"

#include "daw/plugin_api/plugin_info.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace daw::plugin_vst3 {

// The bytes up to the first zero byte (all of them when there is none), with
// invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string cstr_array_to_string(const char* bytes, std::size_t length);
template <std::size_t N>
[[nodiscard]] std::string cstr_array_to_string(const char (&bytes)[N]) {
    return cstr_array_to_string(bytes, N);
}

// 32 upper-case hex digits, the bytes in memory order.
[[nodiscard]] std::string tuid_to_hex(const abi::Uid& tuid);

// True when a "|"-separated piece equals "instrument", ignoring ASCII case;
// pieces are not trimmed.
[[nodiscard]] bool category_is_instrument(std::string_view category);

// The class names of the factory's classes of category "ARA Main Factory
// Class" (exactly).
[[nodiscard]] std::set<std::string> collect_ara_main_factory_names(abi::IPluginFactory& factory);

// The first class whose info call succeeds with id `class_id`, described
// unprobed; nothing when the factory lists no such class. Without
// IPluginFactory2 the version and category stay empty and the vendor is the
// factory's.
[[nodiscard]] std::optional<plugin_api::PluginInfo> build_plugin_info(abi::IPluginFactory& factory,
                                                                      const abi::Uid& class_id,
                                                                      const std::filesystem::path& bundle_path);

} // namespace daw::plugin_vst3
