#pragma once
// Format-independent descriptions of plug-in classes and instances: what a scan
// learns of a class (`PluginInfo` with its `PluginCapabilities`), one parameter
// of a live instance (`PluginParamMeta`) and what a live instance reports about
// itself (`PluginDescriptor`). Plain values, copied freely between threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/plugin_api/plugin_identifier.hpp"

namespace daw::plugin_api {

struct PluginCapabilities {
    bool ara = false;    // the bundle has an ARA main factory class of this class's name
    bool probed = false; // the four bus counts were read from a live instance
    std::uint16_t event_input_buses = 0;
    std::uint16_t event_output_buses = 0;
    std::uint16_t audio_input_buses = 0;
    std::uint16_t audio_output_buses = 0;

    [[nodiscard]] bool is_default() const noexcept { return *this == PluginCapabilities{}; }
    friend bool operator==(const PluginCapabilities&, const PluginCapabilities&) = default;
};

struct PluginInfo {
    PluginIdentifier identifier;
    std::string name;
    std::string vendor;
    std::string version;
    std::string category; // the format's sub-category text; parts separated by "|"
    bool is_instrument = false;
    PluginCapabilities capabilities;

    friend bool operator==(const PluginInfo&, const PluginInfo&) = default;
};

struct PluginParamMeta {
    std::uint32_t id = 0; // the format's parameter id
    std::string name;
    std::string unit;
    float default_normalized = 0.0f;
    std::uint32_t step_count = 0;
    bool can_automate = false;

    friend bool operator==(const PluginParamMeta&, const PluginParamMeta&) = default;
};

struct PluginDescriptor {
    PluginInfo info;
    // In the plug-in's own order; a parameter's position is its index in the
    // instance's parameter store.
    std::vector<PluginParamMeta> params;
    // Reported by the owner's last activation; 0 before the first. A restart
    // the plug-in asks for updates the latency report alone.
    std::uint32_t latency_samples = 0;
    // The channels the host hands the instance per audio input and per audio
    // output: the engine's buses are stereo.
    std::uint16_t audio_input_channels = 2;
    std::uint16_t audio_output_channels = 2;

    // Store index of the first parameter with this id, or none.
    [[nodiscard]] std::optional<std::size_t> param_index(std::uint32_t id) const noexcept {
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (params[i].id == id) return i;
        }
        return std::nullopt;
    }

    friend bool operator==(const PluginDescriptor&, const PluginDescriptor&) = default;
};

} // namespace daw::plugin_api
