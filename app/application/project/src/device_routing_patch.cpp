/*
 * Writes a device routing patch as JSON: the ports and the mappings for outputs and inputs. Plain
 * records go through field tables, while types whose keys depend on a kind, or that add a fixed
 * key, have their own write_json. The patch writer reaches the nested types through these
 * functions.
 */
#include "korvanel/project/device_routing_patch.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

// The layout and the endpoint are written by hand: an enumeration, not a
// variant, decides which of their members exist.
constexpr auto port_descriptor_fields = json::fields<MigratedPortDescriptor>(
    "struct MigratedPortDescriptor", json::required("label", &MigratedPortDescriptor::label),
    json::required("layout", &MigratedPortDescriptor::layout));

constexpr auto input_mapping_fields = json::fields<MigratedInputMapping>(
    "struct MigratedInputMapping", json::required("deviceId", &MigratedInputMapping::device_id),
    json::required("channelIndex", &MigratedInputMapping::channel_index),
    json::required("channelCount", &MigratedInputMapping::channel_count));

constexpr auto patch_fields = json::fields<DeviceRoutingPatch>(
    "struct DeviceRoutingPatch", json::required("outputPorts", &DeviceRoutingPatch::output_ports),
    json::required("inputPorts", &DeviceRoutingPatch::input_ports),
    json::required("outputs", &DeviceRoutingPatch::outputs), json::required("inputs", &DeviceRoutingPatch::inputs));

} // namespace

// Builds the layout as a value where write_json below streams it; the two must agree on keys and
// names. Discrete leaves the switch for the final return, so each path yields an object.
json::Value MigratedAudioPortLayout::to_json_value() const {
    switch (kind) {
    case Kind::Mono: return json::Value{{"kind", "mono"}};
    case Kind::Stereo: return json::Value{{"kind", "stereo"}};
    case Kind::Discrete: break;
    }
    return json::Value{{"kind", "discrete"}, {"channels", channels}};
}

void write_json(json::JsonWriter& writer, const MigratedAudioPortLayout& layout) {
    writer.begin_object();
    switch (layout.kind) {
    case MigratedAudioPortLayout::Kind::Mono: writer.field("kind", "mono"); break;
    case MigratedAudioPortLayout::Kind::Stereo: writer.field("kind", "stereo"); break;
    // Only a discrete layout states its channel count, since mono and stereo imply theirs: six
    // channels give {"kind": "discrete", "channels": 6}.
    case MigratedAudioPortLayout::Kind::Discrete:
        writer.field("kind", "discrete");
        writer.field("channels", layout.channels);
        break;
    }
    writer.end_object();
}

DAW_JSON_WRITER(MigratedPortDescriptor, port_descriptor_fields)

void write_json(json::JsonWriter& writer, const MigratedOutputEndpoint& endpoint) {
    writer.begin_object();
    // The kind decides which members count. Mono writes channel alone and leaves left and right
    // out; stereo does the reverse, as in {"kind": "stereo", "left": 0, "right": 1}.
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
    // This kind is a constant and comes from no member of the mapping, which is why a field table
    // alone does not describe the record.
    writer.field("kind", "explicit");
    writer.field("deviceId", mapping.device_id);
    writer.field("endpoint", mapping.endpoint);
    writer.end_object();
}

DAW_JSON_WRITER(MigratedInputMapping, input_mapping_fields)
DAW_JSON_WRITER(DeviceRoutingPatch, patch_fields)

} // namespace korvanel::project
