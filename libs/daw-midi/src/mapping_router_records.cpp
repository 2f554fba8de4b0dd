/*
 * Collects monitor events into a bounded batch with one entry per distinct control, and writes the
 * router's records as JSON objects with camelCase keys. The batch is ordered by when a control was
 * first seen, not by when its value last changed.
 */
#include "daw/midi/mapping_router_records.hpp"

#include <algorithm>

namespace daw::midi {

void MonitorBatch::record(MonitorEvent event) {
    const auto same_control = [&](const MonitorEvent& pending) {
        return pending.device_key == event.device_key && pending.channel == event.channel &&
               pending.kind == event.kind && pending.number == event.number;
    };
    // A repeat overwrites value and route in place and keeps its position, so a busy knob that was
    // seen first is still the first to be evicted.
    if (const auto found = std::find_if(events_.begin(), events_.end(), same_control); found != events_.end()) {
        found->value = event.value;
        found->routed_to = event.routed_to;
        return;
    }
    // Making room before the push keeps the batch from growing past kCapacity; erasing at the
    // front drops the oldest event and leaves the others in order.
    if (events_.size() >= kCapacity) events_.erase(events_.begin());
    events_.push_back(std::move(event));
}

void write_json(core::json::JsonWriter& writer, const MappedCommandTrigger& record) {
    writer.begin_object();
    writer.field("mappingId", record.mapping_id);
    writer.field("command", record.command);
    writer.end_object();
}

void write_json(core::json::JsonWriter& writer, const LearnCapture& record) {
    writer.begin_object();
    writer.field("deviceKey", record.device_key);
    writer.field("channel", record.channel);
    writer.field("ccNumber", record.cc_number);
    writer.field("value", record.value);
    writer.end_object();
}

void write_json(core::json::JsonWriter& writer, const MonitorEvent& record) {
    writer.begin_object();
    writer.field("deviceKey", record.device_key);
    writer.field("channel", record.channel);
    writer.field("kind", record.kind);
    writer.field("number", record.number);
    writer.field("value", record.value);
    writer.field("routedTo", record.routed_to);
    writer.end_object();
}

void write_json(core::json::JsonWriter& writer, const MacroIntent& record) {
    writer.begin_object();
    writer.field("macroId", record.macro_id);
    writer.field("normalized", record.normalized);
    writer.end_object();
}

} // namespace daw::midi
