#include "korvanel/engine_event/session_payloads.hpp"

namespace korvanel::engine_event {

void write_json(json::JsonWriter& writer, const MacroIntent& intent) {
    writer.begin_object();
    writer.field("macroId", intent.macro_id);
    writer.field("normalized", intent.normalized);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MacroIntentBatch& batch) {
    writer.begin_object();
    writer.field("intents", batch.intents);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const LearnCapture& capture) {
    writer.begin_object();
    writer.field("deviceKey", capture.device_key);
    writer.field("channel", capture.channel);
    writer.field("ccNumber", capture.cc_number);
    writer.field("value", capture.value);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MonitorEvent& event) {
    writer.begin_object();
    writer.field("deviceKey", event.device_key);
    writer.field("channel", event.channel);
    writer.field("kind", event.kind);
    writer.field("number", event.number);
    writer.field("value", event.value);
    writer.field("routedTo", event.routed_to);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MonitorBatch& batch) {
    writer.begin_object();
    writer.field("events", batch.events);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MappedCommandTrigger& trigger) {
    writer.begin_object();
    writer.field("mappingId", trigger.mapping_id);
    writer.field("command", trigger.command);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MidiInputActivityItem& item) {
    writer.begin_object();
    writer.field("port", item.port);
    writer.field("channel", item.channel);
    writer.field("kind", item.kind);
    writer.field("pitch", item.pitch);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MidiInputActivity& activity) {
    writer.begin_object();
    writer.field("activities", activity.activities);
    writer.end_object();
}

} // namespace korvanel::engine_event
