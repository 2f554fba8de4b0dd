/*
 * Turns the JSON of an engine configuration into typed input structs, field by field. The reader
 * for EngineConfigInput is the top of the tree: asking for a nested type leads to the read_json
 * overload tagged with that type, down to layouts, routes and endpoints. Plain records start from
 * record_reader, while tagged unions first match a tag with read_tag and then read the payload it
 * hands back. Field reads yield plain values, so failures come back through finish, which must
 * close a reader. The array form has no keys, so the order of the field reads is the order of the
 * elements.
 */
#include "korvanel/audio_commands/engine_config_input.hpp"

#include <array>
#include <string_view>

namespace korvanel::audio_commands {

using json::ReadContext;
using json::ReadResult;
using json::RecordReader;
using json::Value;

namespace {

// A text that may be null; missing is absent too, except in the array form,
// where its element must be there.
std::optional<std::string> nullable_text(RecordReader& r, std::string_view key) {
    if (!r.source().value->is_array()) return r.optional<std::string>(key);
    // An optional read as a required value: the element must exist, yet null is accepted and gives
    // an empty optional. An engine configuration that begins [null, 48000, 256 names no output
    // device, and the numbers keep their places.
    return r.required(key, [](const Value& v, const ReadContext& c) { return json::read<std::optional<std::string>>(v, c); });
}

// A record read straight from its value: too long an array is "fewer elements in array".
RecordReader record_reader(const Value& value, const ReadContext& context, std::string_view expected) {
    RecordReader r(value, context, expected);
    r.expect_fewer_elements();
    return r;
}

} // namespace

ReadResult<AudioPortLayoutInput> read_json(json::Tag<AudioPortLayoutInput>, const Value& value,
                                           const ReadContext& context) {
    // The position in this list is cast to Kind below, so the order must follow the enum.
    // "discrete" is at 2 and becomes the Kind whose value is 2; a name added in the middle would
    // shift those after it.
    static constexpr std::array<std::string_view, 3> kinds{"mono", "stereo", "discrete"};
    const auto tag = json::read_tag(value, context, {"kind", kinds, "internally tagged enum AudioPortLayoutInput"});
    if (!tag) return std::unexpected(tag.error());
    // Channels stay 0 for mono and stereo, so code that uses the struct must look at kind before
    // it trusts the count.
    AudioPortLayoutInput layout{static_cast<AudioPortLayoutInput::Kind>(tag->variant), 0};
    // Opened for mono and stereo as well, so their payload also passes through finish although no
    // field is asked of it.
    RecordReader r(tag->payload, context, "struct variant AudioPortLayoutInput::Discrete");
    if (layout.kind == AudioPortLayoutInput::Kind::Discrete) layout.channels = r.required<std::uint16_t>("channels");
    return r.finish(layout);
}

// Id, label and layout have no defaults. This sees one descriptor at a time, so ids are not
// compared across ports here.
ReadResult<LogicalAudioPortDescriptorInput> read_json(json::Tag<LogicalAudioPortDescriptorInput>, const Value& value,
                                                      const ReadContext& context) {
    RecordReader r = record_reader(value, context, "struct LogicalAudioPortDescriptorInput");
    LogicalAudioPortDescriptorInput port;
    port.id = r.required<std::string>("id");
    port.label = r.required<std::string>("label");
    port.layout = r.required<AudioPortLayoutInput>("layout");
    return r.finish(std::move(port));
}

ReadResult<LogicalOutputRouteInput> read_json(json::Tag<LogicalOutputRouteInput>, const Value& value,
                                              const ReadContext& context) {
    static constexpr std::array<std::string_view, 3> kinds{"track", "folder", "return"};
    // Runs parallel to kinds, and the switch below counts the same way: "folder" is index 1, so it
    // picks the Folder text and case 1. The three must be changed together.
    static constexpr std::array<std::string_view, 3> expected{"struct variant LogicalOutputRouteInput::Track",
                                                              "struct variant LogicalOutputRouteInput::Folder",
                                                              "struct variant LogicalOutputRouteInput::Return"};
    const auto tag = json::read_tag(value, context, {"sourceKind", kinds, "internally tagged enum LogicalOutputRouteInput"});
    if (!tag) return std::unexpected(tag.error());
    RecordReader r(tag->payload, context, expected[tag->variant]);
    switch (tag->variant) {
    case 0: {
        TrackRouteInput route;
        route.track_id = r.required<std::string>("trackId");
        route.output_port_id = r.required<std::string>("outputPortId");
        return r.finish(LogicalOutputRouteInput(std::move(route)));
    }
    case 1: {
        FolderRouteInput route;
        // An unsigned 8-bit index, so 255 is the largest that can be held. Whether such a folder
        // exists is not settled here.
        route.folder_index = r.required<std::uint8_t>("folderIndex");
        route.output_port_id = r.required<std::string>("outputPortId");
        return r.finish(LogicalOutputRouteInput(std::move(route)));
    }
    // Index 2, "return". Being the default, it would also take in a fourth kind that had no case
    // of its own.
    default: {
        ReturnRouteInput route;
        route.return_index = r.required<std::uint8_t>("returnIndex");
        route.output_port_id = r.required<std::string>("outputPortId");
        return r.finish(LogicalOutputRouteInput(std::move(route)));
    }
    }
}

ReadResult<LogicalOutputRoutingInput> read_json(json::Tag<LogicalOutputRoutingInput>, const Value& value,
                                                const ReadContext& context) {
    RecordReader r = record_reader(value, context, "struct LogicalOutputRoutingInput");
    LogicalOutputRoutingInput routing;
    routing.master_output_port_id = nullable_text(r, "masterOutputPortId");
    // A missing list counts as no routes. The two fields are independent: a master port may be
    // named without routes, and routes may come without a master port.
    routing.routes = r.value_or<std::vector<LogicalOutputRouteInput>>("routes", {});
    return r.finish(std::move(routing));
}

ReadResult<HardwareOutputEndpoint> read_json(json::Tag<HardwareOutputEndpoint>, const Value& value,
                                             const ReadContext& context) {
    static constexpr std::array<std::string_view, 2> kinds{"mono", "stereo"};
    const auto tag = json::read_tag(value, context, {"kind", kinds, "internally tagged enum HardwareOutputEndpoint"});
    if (!tag) return std::unexpected(tag.error());
    // With two kinds, index 0 is mono and what remains is stereo; a third kind would need its own
    // branch before the stereo code.
    if (tag->variant == 0) {
        RecordReader r(tag->payload, context, "struct variant HardwareOutputEndpoint::Mono");
        MonoEndpointInput mono;
        mono.channel = r.required<std::uint16_t>("channel");
        return r.finish(HardwareOutputEndpoint(mono));
    }
    RecordReader r(tag->payload, context, "struct variant HardwareOutputEndpoint::Stereo");
    StereoEndpointInput stereo;
    // Left and right are separate channel numbers, so the pair need not be adjacent and left may
    // be the higher one.
    stereo.left = r.required<std::uint16_t>("left");
    stereo.right = r.required<std::uint16_t>("right");
    return r.finish(HardwareOutputEndpoint(stereo));
}

ReadResult<OutputDeviceRoutingInput> read_json(json::Tag<OutputDeviceRoutingInput>, const Value& value,
                                               const ReadContext& context) {
    static constexpr std::array<std::string_view, 2> kinds{"deviceDefault", "explicit"};
    const auto tag = json::read_tag(value, context, {"kind", kinds, "internally tagged enum OutputDeviceRoutingInput"});
    if (!tag) return std::unexpected(tag.error());
    RecordReader r(tag->payload, context, "struct variant OutputDeviceRoutingInput::Explicit");
    // The device default has no fields, so it leaves before deviceId and endpoint are required.
    // Its payload still goes through finish.
    if (tag->variant == 0) return r.finish(OutputDeviceRoutingInput(DeviceDefaultRoutingInput{}));
    ExplicitRoutingInput routing;
    routing.device_id = r.required<std::string>("deviceId");
    // The endpoint carries a kind tag of its own inside this one, and the HardwareOutputEndpoint
    // reader above resolves it.
    routing.endpoint = r.required<HardwareOutputEndpoint>("endpoint");
    return r.finish(OutputDeviceRoutingInput(std::move(routing)));
}

ReadResult<InputDeviceRoutingInput> read_json(json::Tag<InputDeviceRoutingInput>, const Value& value,
                                              const ReadContext& context) {
    RecordReader r = record_reader(value, context, "struct InputDeviceRoutingInput");
    InputDeviceRoutingInput routing;
    routing.device_id = r.required<std::string>("deviceId");
    // Index and count are two separate 16-bit numbers; they are not held against a device's
    // channels at this stage.
    routing.channel_index = r.required<std::uint16_t>("channelIndex");
    routing.channel_count = r.required<std::uint16_t>("channelCount");
    return r.finish(std::move(routing));
}

ReadResult<DeviceRoutingInput> read_json(json::Tag<DeviceRoutingInput>, const Value& value,
                                         const ReadContext& context) {
    RecordReader r = record_reader(value, context, "struct DeviceRoutingInput");
    DeviceRoutingInput routing;
    // The keys are free text, not fixed field names. A std::map keeps them sorted, so later walks
    // go in key order and not in the order of the JSON.
    routing.outputs = r.value_or<std::map<std::string, OutputDeviceRoutingInput>>("outputs", {});
    routing.inputs = r.value_or<std::map<std::string, InputDeviceRoutingInput>>("inputs", {});
    return r.finish(std::move(routing));
}

ReadResult<StereoPairInput> read_json(json::Tag<StereoPairInput>, const Value& value, const ReadContext& context) {
    RecordReader r = record_reader(value, context, "struct StereoPairInput");
    StereoPairInput pair;
    // Both sides must be given: half a pair is an error, not a mono output.
    pair.left = r.required<std::uint16_t>("left");
    pair.right = r.required<std::uint16_t>("right");
    return r.finish(pair);
}

ReadResult<AudioOutputConfigurationInput> read_json(json::Tag<AudioOutputConfigurationInput>, const Value& value,
                                                    const ReadContext& context) {
    RecordReader r = record_reader(value, context, "struct AudioOutputConfigurationInput");
    AudioOutputConfigurationInput configuration;
    // The two lists are read independently, so a channel may appear in both, for example mono
    // channel 0 beside the pair 0 and 1.
    configuration.enabled_mono_channels = r.value_or<std::vector<std::uint16_t>>("enabledMonoChannels", {});
    configuration.enabled_stereo_pairs = r.value_or<std::vector<StereoPairInput>>("enabledStereoPairs", {});
    return r.finish(std::move(configuration));
}

ReadResult<AudioInputConfigurationInput> read_json(json::Tag<AudioInputConfigurationInput>, const Value& value,
                                                   const ReadContext& context) {
    RecordReader r = record_reader(value, context, "struct AudioInputConfigurationInput");
    AudioInputConfigurationInput configuration;
    // A missing list and an empty one give the same result: no enabled channels.
    configuration.enabled_channels = r.value_or<std::vector<std::uint16_t>>("enabledChannels", {});
    return r.finish(std::move(configuration));
}

ReadResult<EngineConfigInput> read_json(json::Tag<EngineConfigInput>, const Value& value, const ReadContext& context) {
    RecordReader r = record_reader(value, context, "struct EngineConfigInput");
    // Set before the first read. No other reader in this file asks for it: a misspelt key such as
    // "bufferSizes" is refused at this level, while the nested records make no such request.
    r.refuse_unknown_fields();
    EngineConfigInput config;
    config.output_device = nullable_text(r, "outputDevice");
    // The rate and the buffer size are the two fields without a default. The object {"sampleRate":
    // 48000, "bufferSize": 256} is enough: the device stays unset, the lists and maps are empty
    // and the routing records are default-built.
    config.sample_rate = r.required<std::uint32_t>("sampleRate");
    config.buffer_size = r.required<std::uint32_t>("bufferSize");
    config.output_port_descriptors = r.value_or<std::vector<LogicalAudioPortDescriptorInput>>("outputPortDescriptors", {});
    config.input_port_descriptors = r.value_or<std::vector<LogicalAudioPortDescriptorInput>>("inputPortDescriptors", {});
    config.logical_input_port_ids = r.value_or<std::vector<std::string>>("logicalInputPortIds", {});
    config.logical_output_routing = r.value_or<LogicalOutputRoutingInput>("logicalOutputRouting", {});
    config.device_routing = r.value_or<DeviceRoutingInput>("deviceRouting", {});
    config.audio_output_configurations =
        r.value_or<std::map<std::string, AudioOutputConfigurationInput>>("audioOutputConfigurations", {});
    config.audio_input_configurations =
        r.value_or<std::map<std::string, AudioInputConfigurationInput>>("audioInputConfigurations", {});
    return r.finish(std::move(config));
}

} // namespace korvanel::audio_commands
