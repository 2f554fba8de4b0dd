#pragma once
// What a loaded plug-in factory says about its classes, turned into texts and
// flags: fixed-width character fields, class ids in hex, the instrument rule of
// a sub-category text and the set of ARA main factory class names. Plain
// functions without state; callers that pass a factory hold its module's
// operation lock. None of them fails.

#include "daw/plugin_vst3/abi/factory.hpp"

#include <cstddef>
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

} // namespace daw::plugin_vst3
