#pragma once
// Test support: the real VST3 bundles built outside the project from the
// public SDKs, which lie in the shared plug-in folder beside the source tree
// (DAW_OUTSIDE_PLUGIN_DIR) and are loaded there, in place, by the real
// loader. A test that finds a bundle missing fails with a message naming the
// folder; it never skips. The class ids are those the bundles' factories give.

#include "daw/plugin_api/plugin_identifier.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace daw::plugin_vst3::testing {

inline std::filesystem::path outside_plugin_dir() { return DAW_OUTSIDE_PLUGIN_DIR; }

// Success, or which bundles of the folder are missing.
inline ::testing::AssertionResult outside_bundles_present(std::initializer_list<std::string_view> bundles) {
    std::string missing;
    for (const std::string_view bundle : bundles) {
        if (!std::filesystem::is_directory(outside_plugin_dir() / bundle)) missing += " " + std::string(bundle);
    }
    if (missing.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the shared plug-in folder " << outside_plugin_dir()
                                         << " lacks the bundles" << missing;
}

inline plugin_api::PluginIdentifier outside_class(std::string_view bundle, std::string_view class_id) {
    return plugin_api::PluginIdentifier::vst3((outside_plugin_dir() / bundle).string(), std::string(class_id));
}

inline plugin_api::PluginIdentifier again_class() {
    return outside_class("again.vst3", "84E8DE5F92554F5396FAE4133C935A18");
}
inline plugin_api::PluginIdentifier adelay_class() {
    return outside_class("adelay.vst3", "0CDBB66985D548A9BFD8371909D24BB3");
}

} // namespace daw::plugin_vst3::testing
