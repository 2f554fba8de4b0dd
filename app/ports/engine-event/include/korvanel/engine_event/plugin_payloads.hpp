#pragma once
// The payload records of the plug-in events: scanning, parameter changes and
// gestures, crashes, automatic bypass and editor windows. Each is written as
// one JSON object with its keys in declaration order, every key always present;
// f32 values are written in shortest form and a non-finite one as null. Plain
// values built when an event is raised; any thread.

#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::engine_event {

namespace json = daw::core::json;

struct PluginScanStartedPayload {
    std::uint32_t total = 0; // bundles found in the scan folders
    bool operator==(const PluginScanStartedPayload&) const = default;
};

struct PluginScanProgressPayload {
    std::uint32_t completed = 0; // bundles handled before this one; total in the closing call
    std::uint32_t total = 0;
    std::string current_path{}; // "" in the closing call
    bool operator==(const PluginScanProgressPayload&) const = default;
};

struct PluginScanFailedItemPayload {
    std::string path{};
    std::string reason{};
    bool operator==(const PluginScanFailedItemPayload&) const = default;
};

struct PluginScanCompletedPayload {
    std::uint32_t indexed_count = 0;
    std::uint32_t failed_count = 0;
    std::uint64_t duration_ms = 0;
    bool cancelled = false; // "error": "cancelled", else null
    bool operator==(const PluginScanCompletedPayload&) const = default;
};

struct PluginParamChangeItem {
    std::uint32_t param_id = 0;
    float normalized_value = 0.0F;
    bool operator==(const PluginParamChangeItem&) const = default;
};

struct PluginParamChangedPayload {
    std::string instance_id{};
    std::vector<PluginParamChangeItem> params{};
    bool operator==(const PluginParamChangedPayload&) const = default;
};

// Shared by the gesture start and end events.
struct PluginParamGesturePayload {
    std::string instance_id{};
    std::uint32_t param_id = 0;
    bool operator==(const PluginParamGesturePayload&) const = default;
};

struct PluginInstanceCrashedPayload {
    std::string instance_id{};
    std::string track_id{}; // as registered with the panic monitor
    std::string message{};
    std::uint32_t panic_count = 0;
    bool operator==(const PluginInstanceCrashedPayload&) const = default;
};

struct PluginAutoRecoveredPayload {
    std::string instance_id{};
    std::string track_id{};
    std::uint32_t panic_count = 0;
    bool operator==(const PluginAutoRecoveredPayload&) const = default;
};

struct PluginAutoBypassedPayload {
    std::string instance_id{};
    std::string track_id{};
    std::string display_label{};
    std::uint32_t final_panic_count = 0;
    bool operator==(const PluginAutoBypassedPayload&) const = default;
};

struct PluginWindowClosedPayload {
    std::string instance_id{};
    bool operator==(const PluginWindowClosedPayload&) const = default;
};

// The two buttons of an editor window's header bar, 0 and 1.
enum class PluginHeaderAction : std::uint8_t { Learn = 0, Clear = 1 };

constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<PluginHeaderAction>) { return {"learn", "clear"}; }

struct PluginWindowHeaderActionPayload {
    std::string instance_id{};
    PluginHeaderAction action = PluginHeaderAction::Learn;
    bool operator==(const PluginWindowHeaderActionPayload&) const = default;
};

// The crash payload with its message, "process_audio panic / Err ({})" with
// the panic count in the braces.
[[nodiscard]] PluginInstanceCrashedPayload instance_crashed_payload(std::string instance_id, std::string track_id,
                                                                    std::uint32_t panic_count);

// {"total"}
void write_json(json::JsonWriter& writer, const PluginScanStartedPayload& payload);
// {"completed", "total", "currentPath"}
void write_json(json::JsonWriter& writer, const PluginScanProgressPayload& payload);
// {"path", "reason"}
void write_json(json::JsonWriter& writer, const PluginScanFailedItemPayload& payload);
// {"indexedCount", "failedCount", "durationMs", "error"}
void write_json(json::JsonWriter& writer, const PluginScanCompletedPayload& payload);
// {"paramId", "normalizedValue"}
void write_json(json::JsonWriter& writer, const PluginParamChangeItem& item);
// {"instanceId", "params"}
void write_json(json::JsonWriter& writer, const PluginParamChangedPayload& payload);
// {"instanceId", "paramId"}
void write_json(json::JsonWriter& writer, const PluginParamGesturePayload& payload);
// {"instanceId", "trackId", "message", "panicCount"}
void write_json(json::JsonWriter& writer, const PluginInstanceCrashedPayload& payload);
// {"instanceId", "trackId", "panicCount"}
void write_json(json::JsonWriter& writer, const PluginAutoRecoveredPayload& payload);
// {"instanceId", "trackId", "displayLabel", "finalPanicCount"}
void write_json(json::JsonWriter& writer, const PluginAutoBypassedPayload& payload);
// {"instanceId"}
void write_json(json::JsonWriter& writer, const PluginWindowClosedPayload& payload);
// {"instanceId", "action"}
void write_json(json::JsonWriter& writer, const PluginWindowHeaderActionPayload& payload);

} // namespace korvanel::engine_event
