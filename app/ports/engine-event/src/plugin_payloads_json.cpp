#include "korvanel/engine_event/plugin_payloads.hpp"

#include <utility>

namespace korvanel::engine_event {

PluginInstanceCrashedPayload instance_crashed_payload(std::string instance_id, std::string track_id,
                                                      std::uint32_t panic_count) {
    std::string message = "process_audio panic / Err (";
    message += std::to_string(panic_count);
    message += ')';
    return {std::move(instance_id), std::move(track_id), std::move(message), panic_count};
}

void write_json(json::JsonWriter& writer, const PluginScanStartedPayload& payload) {
    writer.begin_object();
    writer.field("total", payload.total);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginScanProgressPayload& payload) {
    writer.begin_object();
    writer.field("completed", payload.completed);
    writer.field("total", payload.total);
    writer.field("currentPath", payload.current_path);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginScanFailedItemPayload& payload) {
    writer.begin_object();
    writer.field("path", payload.path);
    writer.field("reason", payload.reason);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginScanCompletedPayload& payload) {
    writer.begin_object();
    writer.field("indexedCount", payload.indexed_count);
    writer.field("failedCount", payload.failed_count);
    writer.field("durationMs", payload.duration_ms);
    writer.key("error");
    if (payload.cancelled) {
        writer.string("cancelled");
    } else {
        writer.null();
    }
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginParamChangeItem& item) {
    writer.begin_object();
    writer.field("paramId", item.param_id);
    writer.field("normalizedValue", item.normalized_value);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginParamChangedPayload& payload) {
    writer.begin_object();
    writer.field("instanceId", payload.instance_id);
    writer.field("params", payload.params);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginParamGesturePayload& payload) {
    writer.begin_object();
    writer.field("instanceId", payload.instance_id);
    writer.field("paramId", payload.param_id);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginInstanceCrashedPayload& payload) {
    writer.begin_object();
    writer.field("instanceId", payload.instance_id);
    writer.field("trackId", payload.track_id);
    writer.field("message", payload.message);
    writer.field("panicCount", payload.panic_count);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginAutoRecoveredPayload& payload) {
    writer.begin_object();
    writer.field("instanceId", payload.instance_id);
    writer.field("trackId", payload.track_id);
    writer.field("panicCount", payload.panic_count);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginAutoBypassedPayload& payload) {
    writer.begin_object();
    writer.field("instanceId", payload.instance_id);
    writer.field("trackId", payload.track_id);
    writer.field("displayLabel", payload.display_label);
    writer.field("finalPanicCount", payload.final_panic_count);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginWindowClosedPayload& payload) {
    writer.begin_object();
    writer.field("instanceId", payload.instance_id);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const PluginWindowHeaderActionPayload& payload) {
    writer.begin_object();
    writer.field("instanceId", payload.instance_id);
    writer.field("action", payload.action);
    writer.end_object();
}

} // namespace korvanel::engine_event
