/*
 * Defines the JSON writers of the MIDI session payloads from one field table per type. The three
 * batch types hold only a list, whose items go through the writer of the item type; a change to an
 * item's table therefore shows in its batch as well.
 */
#include "korvanel/engine_event/session_payloads.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::engine_event {
namespace {

constexpr auto macro_intent_fields =
    json::fields<MacroIntent>("struct MacroIntent", json::required("macroId", &MacroIntent::macro_id),
                              json::required("normalized", &MacroIntent::normalized));

// The list is wrapped in an object, so a batch without intents is {"intents":[]} and not a bare
// array.
constexpr auto macro_intent_batch_fields =
    json::fields<MacroIntentBatch>("struct MacroIntentBatch", json::required("intents", &MacroIntentBatch::intents));

constexpr auto learn_capture_fields = json::fields<LearnCapture>(
    "struct LearnCapture", json::required("deviceKey", &LearnCapture::device_key),
    json::required("channel", &LearnCapture::channel), json::required("ccNumber", &LearnCapture::cc_number),
    json::required("value", &LearnCapture::value));

// Channel, number and value have the same type, so a mixed-up member pointer would compile and go
// unnoticed. The two enums are written as names, for example "kind":"cc" and "routedTo":"track"
// for a default event.
constexpr auto monitor_event_fields = json::fields<MonitorEvent>(
    "struct MonitorEvent", json::required("deviceKey", &MonitorEvent::device_key),
    json::required("channel", &MonitorEvent::channel), json::required("kind", &MonitorEvent::kind),
    json::required("number", &MonitorEvent::number), json::required("value", &MonitorEvent::value),
    json::required("routedTo", &MonitorEvent::routed_to));

constexpr auto monitor_batch_fields =
    json::fields<MonitorBatch>("struct MonitorBatch", json::required("events", &MonitorBatch::events));

constexpr auto mapped_command_fields = json::fields<MappedCommandTrigger>(
    "struct MappedCommandTrigger", json::required("mappingId", &MappedCommandTrigger::mapping_id),
    json::required("command", &MappedCommandTrigger::command));

// Pitch is the one optional field, to match its std::optional member. The key is written either
// way: a pitch of 60 gives "pitch":60, an absent one "pitch":null, which keeps it distinct from
// pitch 0.
constexpr auto input_activity_item_fields = json::fields<MidiInputActivityItem>(
    "struct MidiInputActivityItem", json::required("port", &MidiInputActivityItem::port),
    json::required("channel", &MidiInputActivityItem::channel), json::required("kind", &MidiInputActivityItem::kind),
    json::optional("pitch", &MidiInputActivityItem::pitch));

constexpr auto input_activity_fields = json::fields<MidiInputActivity>(
    "struct MidiInputActivity", json::required("activities", &MidiInputActivity::activities));

} // namespace

DAW_JSON_WRITER(MacroIntent, macro_intent_fields)
DAW_JSON_WRITER(MacroIntentBatch, macro_intent_batch_fields)
DAW_JSON_WRITER(LearnCapture, learn_capture_fields)
DAW_JSON_WRITER(MonitorEvent, monitor_event_fields)
DAW_JSON_WRITER(MonitorBatch, monitor_batch_fields)
DAW_JSON_WRITER(MappedCommandTrigger, mapped_command_fields)
DAW_JSON_WRITER(MidiInputActivityItem, input_activity_item_fields)
DAW_JSON_WRITER(MidiInputActivity, input_activity_fields)

} // namespace korvanel::engine_event
