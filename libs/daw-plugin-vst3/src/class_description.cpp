/*
 * Turns what a plug-in factory reports about its classes into the host's own texts and
 * descriptions. Fixed-size character fields and class IDs become strings, and the names of ARA
 * main factories are gathered so that a class can be described with them in view. Finding one
 * class by ID combines these steps in a single pass over the factory.
 */
#include "daw/plugin_vst3/class_description.hpp"

#include "factory_classes.hpp"
#include "utf8_text.hpp"

#include <algorithm>
#include <cstring>

namespace daw::plugin_vst3 {

std::string cstr_array_to_string(const char* bytes, std::size_t length) {
    // A field filled to its last byte has no NUL; find then returns the end and the full length is
    // used.
    const char* end = std::find(bytes, bytes + length, '\0');
    return lossy_utf8(std::string_view(bytes, static_cast<std::size_t>(end - bytes)));
}

std::string tuid_to_hex(const abi::Uid& tuid) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(32);
    for (const std::uint8_t byte : tuid.bytes) {
        // The high half goes first: byte 0x3F gives "3" and then "F".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

bool category_is_instrument(std::string_view category) {
    constexpr std::string_view kInstrument = "instrument";
    const auto is_instrument = [&](std::string_view piece) {
        return piece.size() == kInstrument.size() &&
               std::equal(piece.begin(), piece.end(), kInstrument.begin(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
               });
    };
    for (std::size_t start = 0;;) {
        const std::size_t bar = category.find('|', start);
        // For "Fx|Instrument" the first piece is "Fx" (start 0, bar 2). Then start is 3 and bar is
        // npos, so the length is still large enough to take the rest, which matches. A whole piece
        // must match: "Instrument Tools" does not.
        if (is_instrument(category.substr(start, bar - start))) return true;
        if (bar == std::string_view::npos) return false;
        start = bar + 1;
    }
}

std::set<std::string> collect_ara_main_factory_names(abi::IPluginFactory& factory) {
    std::set<std::string> names;
    const FactoryClassReader reader(factory);
    const abi::int32 count = reader.count();
    for (abi::int32 index = 0; index < count; ++index) {
        const auto found = reader.read(index);
        // Classes that cannot be read are skipped, and a name reported twice is kept once.
        if (found && found->category == abi::kAraMainFactoryClass) names.insert(found->name);
    }
    return names;
}

std::optional<plugin_api::PluginInfo> build_plugin_info(abi::IPluginFactory& factory, const abi::Uid& class_id,
                                                        const std::filesystem::path& bundle_path) {
    const FactoryClassReader reader(factory);
    const std::set<std::string> ara_names = collect_ara_main_factory_names(factory);
    const abi::int32 count = reader.count();
    const std::string factory_vendor = reader.factory_vendor();
    for (abi::int32 index = 0; index < count; ++index) {
        const auto found = reader.read(index);
        // The first class with this ID wins. Its category is not checked, so the caller must pass
        // the ID of a class it wants described as a plug-in.
        if (found && found->cid == class_id) {
            return describe_factory_class(*found, factory_vendor, ara_names, bundle_path);
        }
    }
    return std::nullopt;
}

} // namespace daw::plugin_vst3
