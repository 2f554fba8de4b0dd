#pragma once
// One plug-in slot of a track or bus: the plug-in class, its saved component and
// controller state as Base64 text (never decoded here; "" is present and
// differs from absent), bypass, names, editor window and a parameter snapshot.
// Plain values; nothing is range-checked.

#include "daw/plugin_api/plugin_identifier.hpp"
#include "daw/plugin_api/plugin_json.hpp"

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

using daw::plugin_api::PluginIdentifier;

struct PluginWindowState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool open = false;

    bool operator==(const PluginWindowState&) const = default;
};

struct PluginParamSnapshot {
    std::uint32_t param_id = 0;
    float normalized_value = 0.0F;

    bool operator==(const PluginParamSnapshot&) const = default;
};

struct TrackPlugin {
    std::string id{};
    PluginIdentifier identifier{};
    std::optional<std::string> state_base64{};
    std::optional<std::string> controller_state_base64{};
    bool bypassed = false;
    std::optional<std::string> display_name{};
    std::optional<std::string> plugin_name{};
    std::optional<std::string> vendor_name{};
    std::optional<PluginWindowState> window_state{};
    std::vector<PluginParamSnapshot> param_snapshot{};

    bool operator==(const TrackPlugin&) const = default;
};

// JSON form: "id", "identifier" and "bypassed" always, the optional texts and
// the window state only when present, the snapshot only when not empty.
json::ReadResult<PluginWindowState> read_json(json::Tag<PluginWindowState>, const json::Value& value,
                                              const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const PluginWindowState& record);
json::ReadResult<PluginParamSnapshot> read_json(json::Tag<PluginParamSnapshot>, const json::Value& value,
                                                const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const PluginParamSnapshot& record);
json::ReadResult<TrackPlugin> read_json(json::Tag<TrackPlugin>, const json::Value& value,
                                        const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TrackPlugin& record);

} // namespace korvanel::project

// Their lists are compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::PluginParamSnapshot>;
extern template class std::vector<korvanel::project::TrackPlugin>;
