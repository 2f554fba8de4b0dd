/*
 * Builds the crash payload with its message and defines the JSON writers of the plug-in payloads.
 * A field table pairs keys with members, and the order of its entries is the order of the keys in
 * the output; the macros at the end join each payload type to its table. A list member is written
 * through the writer of its item type, so the table of the outer type names only its own members.
 */
#include "korvanel/engine_event/plugin_payloads.hpp"

#include "daw/core/json_fields.hpp"

#include <utility>

namespace korvanel::engine_event {

// Takes the strings by value and moves them into the result, so a caller that passes temporaries
// pays for no copy. The count goes into both the text and panic_count, which keeps the two in
// agreement: 3 gives "process_audio panic / Err (3)" and a panicCount of 3.
PluginInstanceCrashedPayload instance_crashed_payload(std::string instance_id, std::string track_id,
                                                      std::uint32_t panic_count) {
    std::string message = "process_audio panic / Err (";
    message += std::to_string(panic_count);
    message += ')';
    // Fills the payload by position. Its first three members are all strings, so a different order
    // would still compile and put a text under the wrong key.
    return {std::move(instance_id), std::move(track_id), std::move(message), panic_count};
}

namespace {

// Writes the value of the "error" key from the cancelled flag. Both branches write exactly one
// value, because the key is present even when the scan was not cancelled. Failed bundles do not
// show here; they are counted in failedCount.
void write_scan_error(json::JsonWriter& writer, const bool& cancelled) {
    if (cancelled) {
        writer.string("cancelled");
    } else {
        writer.null();
    }
}

constexpr auto scan_started_fields =
    json::fields<PluginScanStartedPayload>("struct PluginScanStartedPayload",
                                           json::required("total", &PluginScanStartedPayload::total));

constexpr auto scan_progress_fields = json::fields<PluginScanProgressPayload>(
    "struct PluginScanProgressPayload", json::required("completed", &PluginScanProgressPayload::completed),
    json::required("total", &PluginScanProgressPayload::total),
    json::required("currentPath", &PluginScanProgressPayload::current_path));

constexpr auto scan_failed_item_fields = json::fields<PluginScanFailedItemPayload>(
    "struct PluginScanFailedItemPayload", json::required("path", &PluginScanFailedItemPayload::path),
    json::required("reason", &PluginScanFailedItemPayload::reason));

// "error": "cancelled" for a cancelled scan, else null.
constexpr auto scan_completed_fields = json::fields<PluginScanCompletedPayload>(
    "struct PluginScanCompletedPayload", json::required("indexedCount", &PluginScanCompletedPayload::indexed_count),
    json::required("failedCount", &PluginScanCompletedPayload::failed_count),
    json::required("durationMs", &PluginScanCompletedPayload::duration_ms),
    json::required("error", &PluginScanCompletedPayload::cancelled).write_with(&write_scan_error));

constexpr auto param_change_item_fields = json::fields<PluginParamChangeItem>(
    "struct PluginParamChangeItem", json::required("paramId", &PluginParamChangeItem::param_id),
    json::required("normalizedValue", &PluginParamChangeItem::normalized_value));

// With no changes in the list, params is written as [] and not as null.
constexpr auto param_changed_fields = json::fields<PluginParamChangedPayload>(
    "struct PluginParamChangedPayload", json::required("instanceId", &PluginParamChangedPayload::instance_id),
    json::required("params", &PluginParamChangedPayload::params));

// The start and the end of a gesture give the same JSON, so a receiver can tell them apart only by
// the event name.
constexpr auto param_gesture_fields = json::fields<PluginParamGesturePayload>(
    "struct PluginParamGesturePayload", json::required("instanceId", &PluginParamGesturePayload::instance_id),
    json::required("paramId", &PluginParamGesturePayload::param_id));

constexpr auto instance_crashed_fields = json::fields<PluginInstanceCrashedPayload>(
    "struct PluginInstanceCrashedPayload", json::required("instanceId", &PluginInstanceCrashedPayload::instance_id),
    json::required("trackId", &PluginInstanceCrashedPayload::track_id),
    json::required("message", &PluginInstanceCrashedPayload::message),
    json::required("panicCount", &PluginInstanceCrashedPayload::panic_count));

constexpr auto auto_recovered_fields = json::fields<PluginAutoRecoveredPayload>(
    "struct PluginAutoRecoveredPayload", json::required("instanceId", &PluginAutoRecoveredPayload::instance_id),
    json::required("trackId", &PluginAutoRecoveredPayload::track_id),
    json::required("panicCount", &PluginAutoRecoveredPayload::panic_count));

// The count has the key finalPanicCount here, not panicCount as in the crash and recovery
// payloads.
constexpr auto auto_bypassed_fields = json::fields<PluginAutoBypassedPayload>(
    "struct PluginAutoBypassedPayload", json::required("instanceId", &PluginAutoBypassedPayload::instance_id),
    json::required("trackId", &PluginAutoBypassedPayload::track_id),
    json::required("displayLabel", &PluginAutoBypassedPayload::display_label),
    json::required("finalPanicCount", &PluginAutoBypassedPayload::final_panic_count));

constexpr auto window_closed_fields =
    json::fields<PluginWindowClosedPayload>("struct PluginWindowClosedPayload",
                                            json::required("instanceId", &PluginWindowClosedPayload::instance_id));

// The action is written by its name from json_enum_names and not by its number: Clear, value 1,
// becomes "clear".
constexpr auto window_header_action_fields = json::fields<PluginWindowHeaderActionPayload>(
    "struct PluginWindowHeaderActionPayload",
    json::required("instanceId", &PluginWindowHeaderActionPayload::instance_id),
    json::required("action", &PluginWindowHeaderActionPayload::action));

} // namespace

// These stand outside the unnamed namespace because the header declares the write_json overloads
// in engine_event; defined inside it they would be different functions, and callers in other
// translation units would not link.
DAW_JSON_WRITER(PluginScanStartedPayload, scan_started_fields)
DAW_JSON_WRITER(PluginScanProgressPayload, scan_progress_fields)
DAW_JSON_WRITER(PluginScanFailedItemPayload, scan_failed_item_fields)
DAW_JSON_WRITER(PluginScanCompletedPayload, scan_completed_fields)
DAW_JSON_WRITER(PluginParamChangeItem, param_change_item_fields)
DAW_JSON_WRITER(PluginParamChangedPayload, param_changed_fields)
DAW_JSON_WRITER(PluginParamGesturePayload, param_gesture_fields)
DAW_JSON_WRITER(PluginInstanceCrashedPayload, instance_crashed_fields)
DAW_JSON_WRITER(PluginAutoRecoveredPayload, auto_recovered_fields)
DAW_JSON_WRITER(PluginAutoBypassedPayload, auto_bypassed_fields)
DAW_JSON_WRITER(PluginWindowClosedPayload, window_closed_fields)
DAW_JSON_WRITER(PluginWindowHeaderActionPayload, window_header_action_fields)

} // namespace korvanel::engine_event
