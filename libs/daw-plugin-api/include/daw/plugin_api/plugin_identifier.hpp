#pragma once
// Which plug-in class to load: the format, the bundle path and the class id
// within the bundle. Equal when all three match byte for byte (letter case
// matters). Plain value, any thread. The JSON form lives in plugin_json.hpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace daw::plugin_api {

enum class PluginFormat : std::uint8_t {
    Vst3 = 0, // JSON tag "vst3"
};

struct PluginIdentifier {
    PluginFormat format = PluginFormat::Vst3;
    std::string path;     // the bundle's file-system path, as the scan found it
    std::string class_id; // any text here; the VST3 back end checks its form

    [[nodiscard]] static PluginIdentifier vst3(std::string path, std::string class_id) {
        return {PluginFormat::Vst3, std::move(path), std::move(class_id)};
    }

    // The argument form "path|classId", split at the last "|"; a text without
    // "|" is all path with an empty class id. Never fails.
    [[nodiscard]] static PluginIdentifier from_argument_text(std::string_view text);

    friend bool operator==(const PluginIdentifier&, const PluginIdentifier&) = default;
};

} // namespace daw::plugin_api
