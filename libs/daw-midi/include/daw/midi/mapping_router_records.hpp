#pragma once
// The records the MIDI mapping router hands to the engine worker, with the
// JSON writers of those that become user-interface events: a mapped command
// trigger ("mappingId", "command"), a learn capture ("deviceKey", "channel",
// "ccNumber", "value"), a macro intent ("macroId", "normalized") and a monitor
// event ("deviceKey", "channel", "kind", "number", "value", "routedTo").
// Also the monitor batch that collects monitor events. Plain values; engine
// worker thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/core/json_write.hpp"

namespace daw::midi {

struct MappedCommandTrigger {
    std::string mapping_id{};
    std::string command{};
    friend bool operator==(const MappedCommandTrigger&, const MappedCommandTrigger&) = default;
};

struct LearnCapture {
    std::string device_key{};
    std::uint8_t channel = 1; // 1 to 16
    std::uint8_t cc_number = 0;
    std::uint8_t value = 0;
    friend bool operator==(const LearnCapture&, const LearnCapture&) = default;
};

struct RouterOutput {
    std::vector<MappedCommandTrigger> triggers{};
    std::optional<LearnCapture> capture{};
    // A consumed message does not go on to the tracks' MIDI inputs.
    bool consumed = false;
    friend bool operator==(const RouterOutput&, const RouterOutput&) = default;
};

enum class MonitorKind : std::uint8_t { note_on, note_off, cc };
enum class MonitorRoute : std::uint8_t { track, control };

constexpr std::array<std::string_view, 3> json_enum_names(core::json::Tag<MonitorKind>) {
    return {"noteOn", "noteOff", "cc"};
}
constexpr std::array<std::string_view, 2> json_enum_names(core::json::Tag<MonitorRoute>) {
    return {"track", "control"};
}

struct MonitorEvent {
    std::string device_key{};
    std::uint8_t channel = 1; // 1 to 16
    MonitorKind kind = MonitorKind::cc;
    std::uint8_t number = 0;
    std::uint8_t value = 0;
    MonitorRoute routed_to = MonitorRoute::track;
    friend bool operator==(const MonitorEvent&, const MonitorEvent&) = default;
};

struct MacroIntent {
    std::string macro_id{};
    double normalized = 0.0;
    friend bool operator==(const MacroIntent&, const MacroIntent&) = default;
};

// Pending monitor events, at most kCapacity: an event for a control already
// pending (same device, channel, kind and number) only updates its value and
// route; a new one beyond the capacity pushes out the oldest.
class MonitorBatch {
public:
    static constexpr std::size_t kCapacity = 64;

    void record(MonitorEvent event);
    [[nodiscard]] std::vector<MonitorEvent> take() noexcept { return std::exchange(events_, {}); }
    void clear() noexcept { events_.clear(); }
    [[nodiscard]] const std::vector<MonitorEvent>& events() const noexcept { return events_; }

private:
    std::vector<MonitorEvent> events_;
};

void write_json(core::json::JsonWriter& writer, const MappedCommandTrigger& record);
void write_json(core::json::JsonWriter& writer, const LearnCapture& record);
void write_json(core::json::JsonWriter& writer, const MonitorEvent& record);
void write_json(core::json::JsonWriter& writer, const MacroIntent& record);

} // namespace daw::midi
