#pragma once
// Test support for live instances: identifiers of the test bundles' classes
// and instantiation on the calling thread with failures turned into test
// failures.

#include "daw/plugin_vst3/class_description.hpp"
#include "daw/plugin_vst3/module_cache.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace daw::plugin_vst3::testing {

// The hex class id of a test class named by its 16 characters.
inline std::string hex_of(const char* sixteen_chars) {
    abi::Uid uid;
    std::memcpy(uid.bytes.data(), sixteen_chars, 16);
    return tuid_to_hex(uid);
}

inline plugin_api::PluginIdentifier test_class(std::string_view bundle, const char* sixteen_chars) {
    return plugin_api::PluginIdentifier::vst3(test_bundle(bundle).string(), hex_of(sixteen_chars));
}

// The class of each test bundle variant.
inline plugin_api::PluginIdentifier gain_class(std::string_view bundle = "Gain") {
    return test_class(bundle, DTP_GAIN_COMPONENT_CID);
}
inline plugin_api::PluginIdentifier synth_class() { return test_class("Synth", DTP_SYNTH_CID); }
inline plugin_api::PluginIdentifier plain_class(std::string_view bundle = "Plain") {
    return test_class(bundle, DTP_PLAIN_EFFECT_CID);
}

// A plain instance built on this thread; null (with a test failure) on error.
inline std::unique_ptr<Vst3PluginInstance> make_instance(const plugin_api::PluginIdentifier& identifier,
                                                         const Vst3Host& host = Vst3Host()) {
    auto built = host.instantiate_impl(identifier);
    if (!built) {
        ADD_FAILURE() << built.error().display();
        return nullptr;
    }
    return std::move(*built);
}

// The edit hooks a test bundle exports: they act as the plug-in's own editor
// on its newest controller, through the component handler the host set.
struct EditHooks {
    using PerformEdit = std::int32_t (*)(std::uint32_t id, double value);
    using RestartComponent = std::int32_t (*)(std::uint32_t id, double value, std::int32_t flags);
    PerformEdit perform_edit = nullptr;
    RestartComponent restart_component = nullptr;
};

inline EditHooks edit_hooks(std::string_view bundle) {
    auto module = process_module_cache()->load(test_bundle(bundle));
    if (!module) {
        ADD_FAILURE() << module.error().display();
        return {};
    }
    void* handle = (*module)->library().handle();
    return {reinterpret_cast<EditHooks::PerformEdit>(::dlsym(handle, "dtp_test_perform_edit")),
            reinterpret_cast<EditHooks::RestartComponent>(::dlsym(handle, "dtp_test_restart_component"))};
}

} // namespace daw::plugin_vst3::testing
