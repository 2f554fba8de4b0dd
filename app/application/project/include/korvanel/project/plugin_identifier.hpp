#pragma once
// The plug-in class a slot names: a VST3 bundle path and its class id, stored
// in JSON as {"format": "vst3", "path", "classId"}. The class id text is taken
// in any form.

#include <string>

namespace korvanel::project {

struct PluginIdentifier {
    std::string path{};
    std::string class_id{};

    bool operator==(const PluginIdentifier&) const = default;
};

} // namespace korvanel::project
