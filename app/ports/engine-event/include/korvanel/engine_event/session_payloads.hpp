#pragma once
// The payloads of the playback session's MIDI events: macro intents, MIDI
// learn captures, MIDI monitor batches, mapped command triggers and input
// activity. Each is one compact JSON object with its keys in the order below
// and none left out (an absent pitch is null); integers are written in
// decimal, `normalized` as a JSON number. The event names belong to the shell's
// sink. Plain values: built on the engine worker, written wherever the sink
// runs; writing cannot fail (json::to_compact_json).

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::engine_event {

namespace json = daw::core::json;

// {"macroId", "normalized"}
struct MacroIntent {
    std::string macro_id;
    double normalized = 0.0; // 0 ... 1

    friend bool operator==(const MacroIntent&, const MacroIntent&) = default;
};

// {"intents"}
struct MacroIntentBatch {
    std::vector<MacroIntent> intents;

    friend bool operator==(const MacroIntentBatch&, const MacroIntentBatch&) = default;
};

// {"deviceKey", "channel", "ccNumber", "value"}
struct LearnCapture {
    std::string device_key;
    std::uint8_t channel = 0;
    std::uint8_t cc_number = 0;
    std::uint8_t value = 0;

    friend bool operator==(const LearnCapture&, const LearnCapture&) = default;
};

enum class MonitorEventKind : std::uint8_t { NoteOn, NoteOff, Cc };
constexpr std::array<std::string_view, 3> json_enum_names(json::Tag<MonitorEventKind>) {
    return {"noteOn", "noteOff", "cc"};
}

// Where a monitored message went: to the tracks, or to the mappings of a control port.
enum class MonitorRoute : std::uint8_t { Track, Control };
constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<MonitorRoute>) { return {"track", "control"}; }

// {"deviceKey", "channel", "kind", "number", "value", "routedTo"}
struct MonitorEvent {
    std::string device_key;
    std::uint8_t channel = 0; // 1 ... 16
    MonitorEventKind kind = MonitorEventKind::Cc;
    std::uint8_t number = 0;
    std::uint8_t value = 0;
    MonitorRoute routed_to = MonitorRoute::Track;

    friend bool operator==(const MonitorEvent&, const MonitorEvent&) = default;
};

// {"events"}
struct MonitorBatch {
    std::vector<MonitorEvent> events;

    friend bool operator==(const MonitorBatch&, const MonitorBatch&) = default;
};

// {"mappingId", "command"}
struct MappedCommandTrigger {
    std::string mapping_id;
    std::string command;

    friend bool operator==(const MappedCommandTrigger&, const MappedCommandTrigger&) = default;
};

enum class MidiInputActivityKind : std::uint8_t { Pulse = 0, NoteOn = 1, NoteOff = 2 };
constexpr std::array<std::string_view, 3> json_enum_names(json::Tag<MidiInputActivityKind>) {
    return {"pulse", "noteOn", "noteOff"};
}

// {"port", "channel", "kind", "pitch"}
struct MidiInputActivityItem {
    std::string port;
    std::uint8_t channel = 0;
    MidiInputActivityKind kind = MidiInputActivityKind::Pulse;
    std::optional<std::uint8_t> pitch; // null when absent

    friend bool operator==(const MidiInputActivityItem&, const MidiInputActivityItem&) = default;
};

// {"activities"}
struct MidiInputActivity {
    std::vector<MidiInputActivityItem> activities;

    friend bool operator==(const MidiInputActivity&, const MidiInputActivity&) = default;
};

void write_json(json::JsonWriter& writer, const MacroIntent& intent);
void write_json(json::JsonWriter& writer, const MacroIntentBatch& batch);
void write_json(json::JsonWriter& writer, const LearnCapture& capture);
void write_json(json::JsonWriter& writer, const MonitorEvent& event);
void write_json(json::JsonWriter& writer, const MonitorBatch& batch);
void write_json(json::JsonWriter& writer, const MappedCommandTrigger& trigger);
void write_json(json::JsonWriter& writer, const MidiInputActivityItem& item);
void write_json(json::JsonWriter& writer, const MidiInputActivity& activity);

} // namespace korvanel::engine_event
