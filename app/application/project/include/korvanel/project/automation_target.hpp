#pragma once
// What an automation lane, an automation clip or a MIDI mapping controls: the
// gain or pan of a track, a plug-in slot's parameter, or a MIDI controller.
// The kind is free text ("gain", "pan", "pluginParam", "midiCc" are acted on);
// ids are stored, never resolved. Plain values.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korvanel::project {

namespace json = daw::core::json;

struct AutomationTarget {
    std::string track_id{};
    std::string kind{};
    std::optional<std::uint8_t> cc_number{};
    std::optional<std::uint8_t> channel{};
    std::optional<std::string> plugin_instance_id{};
    std::optional<std::uint32_t> param_id{};
    std::optional<std::string> label{};

    bool operator==(const AutomationTarget&) const = default;
};

// JSON form: "trackId" and "kind" always, every optional only when present.
json::ReadResult<AutomationTarget> read_json(json::Tag<AutomationTarget>, const json::Value& value,
                                             const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AutomationTarget& record);

} // namespace korvanel::project
