#pragma once
// What a plug-in operation works on, for the order of the plug-in operation
// lanes: the tracks and the instances it names, as keys ("track:{}",
// "instance:{}"). Two operations whose scopes share a key, or either of which
// has no key at all (it spans tracks, tears down what plug-ins hang on, or its
// payload could not be read), keep the order in which they were sent; others
// may run side by side. Values; any thread.

#include <string>
#include <vector>

namespace korvanel::ui {

struct PluginOperationScope {
    std::vector<std::string> keys; // none: every track and instance

    [[nodiscard]] static PluginOperationScope everything() { return {}; }
    void add_track(const std::string& track_id) { keys.push_back("track:" + track_id); }
    void add_instance(const std::string& instance_id) { keys.push_back("instance:" + instance_id); }

    [[nodiscard]] bool overlaps(const PluginOperationScope& other) const;
};

} // namespace korvanel::ui
