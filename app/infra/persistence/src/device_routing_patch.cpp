/*
 * Writes the result of a device routing migration as JSON, from the patch with its four maps down
 * to single endpoints. Each writer opens and closes its own object, so it yields one complete
 * value that can stand inside another, and fields appear in the order of the calls.
 */
#include "korvanel/persistence/device_routing_patch.hpp"

namespace korvanel::persistence {

// Builds the same shape as the streaming overload for layouts, but as a value; a change to one has
// to be made in both.
json::Value MigratedAudioPortLayout::to_json_value() const {
    switch (kind) {
    case Kind::Mono: return json::Value{{"kind", "mono"}};
    case Kind::Stereo: return json::Value{{"kind", "stereo"}};
    case Kind::Discrete: break;
    }
    // Just the discrete form states a channel count, as the names of the other two imply theirs.
    return json::Value{{"kind", "discrete"}, {"channels", channels}};
}

void write_json(json::JsonWriter& writer, const MigratedAudioPortLayout& layout) {
    writer.begin_object();
    switch (layout.kind) {
    case MigratedAudioPortLayout::Kind::Mono: writer.field("kind", "mono"); break;
    case MigratedAudioPortLayout::Kind::Stereo: writer.field("kind", "stereo"); break;
    case MigratedAudioPortLayout::Kind::Discrete:
        writer.field("kind", "discrete");
        writer.field("channels", layout.channels);
        break;
    }
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MigratedPortDescriptor& descriptor) {
    writer.begin_object();
    writer.field("label", descriptor.label);
    writer.field("layout", descriptor.layout);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MigratedOutputEndpoint& endpoint) {
    writer.begin_object();
    // The fields of the other kind are left out: left and right of a mono endpoint do not reach
    // the output.
    if (endpoint.kind == MigratedOutputEndpoint::Kind::Mono) {
        writer.field("kind", "mono");
        writer.field("channel", endpoint.channel);
    } else {
        writer.field("kind", "stereo");
        writer.field("left", endpoint.left);
        writer.field("right", endpoint.right);
    }
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MigratedOutputMapping& mapping) {
    writer.begin_object();
    // A constant, since migrate_outputs creates a mapping just for an output tied to a device.
    writer.field("kind", "explicit");
    writer.field("deviceId", mapping.device_id);
    writer.field("endpoint", mapping.endpoint);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const MigratedInputMapping& mapping) {
    writer.begin_object();
    writer.field("deviceId", mapping.device_id);
    writer.field("channelIndex", mapping.channel_index);
    writer.field("channelCount", mapping.channel_count);
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const DeviceRoutingPatch& patch) {
    writer.begin_object();
    // Unmapped ports can appear in the first two maps but not in the last two.
    writer.field("outputPorts", patch.output_ports);
    writer.field("inputPorts", patch.input_ports);
    writer.field("outputs", patch.outputs);
    writer.field("inputs", patch.inputs);
    writer.end_object();
}

} // namespace korvanel::persistence
