/*
 * Defines the plain values that one engine configuration request decodes into, with one read_json
 * overload per record. EngineConfigInput is the root and owns the rest by value, so a decoded
 * request keeps no tie to the JSON it came from. Choices made by a tag become either a Kind member
 * or a std::variant whose active alternative stands for the tag. Descriptors, routes and device
 * maps refer to each other only through id strings, and nothing in the types makes those ids
 * agree. Defaulted equality on each record makes comparing two roots a deep comparison, member by
 * member.
 */
#pragma once
// The argument "config" of "audio_set_engine_config" as the user interface
// sends it, and its strict reader: every record in object or array form, keys
// visited in byte order, the first problem ending the read with one text, tagged
// records carrying their tag beside their keys. Only the root record refuses
// unknown keys. The reader only decodes; duplicates, dangling port ids and
// channel numbers are judged by the command. Plain values, any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daw/core/json_read.hpp"

namespace korvanel::audio_commands {

namespace json = daw::core::json;

// Tagged by "kind": "mono", "stereo", "discrete" (with "channels").
struct AudioPortLayoutInput {
    enum class Kind : std::uint8_t { Mono = 0, Stereo = 1, Discrete = 2 };
    Kind kind = Kind::Mono;
    std::uint16_t channels = 0; // Discrete only
    // Compares channels whatever the kind, so a Mono layout with a leftover 2 differs from one
    // with 0. Leave channels at 0 unless kind is Discrete.
    friend bool operator==(const AudioPortLayoutInput&, const AudioPortLayoutInput&) = default;
};

// Serves both directions: only the list in EngineConfigInput that holds a descriptor tells whether
// the port is an output or an input.
struct LogicalAudioPortDescriptorInput {
    std::string id;
    std::string label;
    AudioPortLayoutInput layout;
    friend bool operator==(const LogicalAudioPortDescriptorInput&, const LogicalAudioPortDescriptorInput&) = default;
};

// Tagged by "sourceKind": "track", "folder", "return".
struct TrackRouteInput {
    std::string track_id;
    std::string output_port_id;
    friend bool operator==(const TrackRouteInput&, const TrackRouteInput&) = default;
};
struct FolderRouteInput {
    // The field can hold 0 to 255, while the live mixer commands take only folder buses 0 to 15,
    // so a value that fits here can still name no bus.
    std::uint8_t folder_index = 0;
    std::string output_port_id;
    friend bool operator==(const FolderRouteInput&, const FolderRouteInput&) = default;
};
// Same shape as FolderRouteInput, so the variant's alternative is the only thing telling them
// apart: folder 3 and return 3 to the same port compare unequal.
struct ReturnRouteInput {
    std::uint8_t return_index = 0;
    std::string output_port_id;
    friend bool operator==(const ReturnRouteInput&, const ReturnRouteInput&) = default;
};
using LogicalOutputRouteInput = std::variant<TrackRouteInput, FolderRouteInput, ReturnRouteInput>;

struct LogicalOutputRoutingInput {
    // An absent id and an empty string are different values here and compare unequal.
    std::optional<std::string> master_output_port_id;
    // Keeps order and repeats: two routes for the same track both survive decoding.
    std::vector<LogicalOutputRouteInput> routes;
    friend bool operator==(const LogicalOutputRoutingInput&, const LogicalOutputRoutingInput&) = default;
};

// Tagged by "kind": "mono" ("channel"), "stereo" ("left", "right").
struct MonoEndpointInput {
    std::uint16_t channel = 0;
    friend bool operator==(const MonoEndpointInput&, const MonoEndpointInput&) = default;
};
// Two independent numbers, so a pair need not be adjacent or ascending; left 4 with right 1 is
// representable and differs from left 1 with right 4.
struct StereoEndpointInput {
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    friend bool operator==(const StereoEndpointInput&, const StereoEndpointInput&) = default;
};
using HardwareOutputEndpoint = std::variant<MonoEndpointInput, StereoEndpointInput>;

// Tagged by "kind": "deviceDefault", "explicit" ("deviceId", "endpoint").
struct DeviceDefaultRoutingInput {
    // Has no members, so two of these are always equal. As the first alternative it is also what a
    // default-constructed OutputDeviceRoutingInput holds.
    friend bool operator==(const DeviceDefaultRoutingInput&, const DeviceDefaultRoutingInput&) = default;
};
struct ExplicitRoutingInput {
    std::string device_id;
    // Starts as a mono endpoint on channel 0, which looks like a real route; code building this
    // record by hand must set it.
    HardwareOutputEndpoint endpoint;
    friend bool operator==(const ExplicitRoutingInput&, const ExplicitRoutingInput&) = default;
};
using OutputDeviceRoutingInput = std::variant<DeviceDefaultRoutingInput, ExplicitRoutingInput>;

// Unlike an output, an input has no device-default alternative: the record always carries a device
// id string.
struct InputDeviceRoutingInput {
    std::string device_id;
    std::uint16_t channel_index = 0;
    std::uint16_t channel_count = 0;
    friend bool operator==(const InputDeviceRoutingInput&, const InputDeviceRoutingInput&) = default;
};

struct DeviceRoutingInput {
    // A map holds at most one routing per port, and its sorted keys make equality independent of
    // insertion order. A port without an entry is not the same value as one mapped to
    // DeviceDefaultRoutingInput.
    std::map<std::string, OutputDeviceRoutingInput> outputs; // by logical output port id
    std::map<std::string, InputDeviceRoutingInput> inputs;   // by logical input port id
    friend bool operator==(const DeviceRoutingInput&, const DeviceRoutingInput&) = default;
};

// Separate from StereoEndpointInput despite the equal shape: this one carries no "kind" tag, and
// being its own type gives it its own reader.
struct StereoPairInput {
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    friend bool operator==(const StereoPairInput&, const StereoPairInput&) = default;
};

struct AudioOutputConfigurationInput {
    // Independent of the pairs below, so a channel may appear in both lists. Order counts in
    // equality: {0, 1} differs from {1, 0}.
    std::vector<std::uint16_t> enabled_mono_channels;
    std::vector<StereoPairInput> enabled_stereo_pairs;
    friend bool operator==(const AudioOutputConfigurationInput&, const AudioOutputConfigurationInput&) = default;
};

struct AudioInputConfigurationInput {
    std::vector<std::uint16_t> enabled_channels;
    friend bool operator==(const AudioInputConfigurationInput&, const AudioInputConfigurationInput&) = default;
};

struct EngineConfigInput {
    std::optional<std::string> output_device; // none: the system default output
    std::uint32_t sample_rate = 0;
    std::uint32_t buffer_size = 0;
    std::vector<LogicalAudioPortDescriptorInput> output_port_descriptors;
    std::vector<LogicalAudioPortDescriptorInput> input_port_descriptors;
    // Held apart from input_port_descriptors, so the two lists can name different ports.
    std::vector<std::string> logical_input_port_ids;
    LogicalOutputRoutingInput logical_output_routing;
    DeviceRoutingInput device_routing;
    std::map<std::string, AudioOutputConfigurationInput> audio_output_configurations; // by device id
    std::map<std::string, AudioInputConfigurationInput> audio_input_configurations;   // by device id
    friend bool operator==(const EngineConfigInput&, const EngineConfigInput&) = default;
};

// The readers `json::read` finds for each record.
json::ReadResult<AudioPortLayoutInput> read_json(json::Tag<AudioPortLayoutInput>, const json::Value& value,
                                                 const json::ReadContext& context);
// The unnamed Tag parameter carries no data. It selects the overload by type, since C++ cannot
// overload on the return type alone.
json::ReadResult<LogicalAudioPortDescriptorInput> read_json(json::Tag<LogicalAudioPortDescriptorInput>,
                                                            const json::Value& value, const json::ReadContext& context);
// The alias is a plain std::variant, yet argument-dependent lookup still finds this overload
// because the alternatives are declared in this namespace.
json::ReadResult<LogicalOutputRouteInput> read_json(json::Tag<LogicalOutputRouteInput>, const json::Value& value,
                                                    const json::ReadContext& context);
json::ReadResult<LogicalOutputRoutingInput> read_json(json::Tag<LogicalOutputRoutingInput>, const json::Value& value,
                                                      const json::ReadContext& context);
// Each variant alias needs its own list of alternatives: two aliases with identical lists would be
// one type, and their readers would be the same function.
json::ReadResult<HardwareOutputEndpoint> read_json(json::Tag<HardwareOutputEndpoint>, const json::Value& value,
                                                   const json::ReadContext& context);
json::ReadResult<OutputDeviceRoutingInput> read_json(json::Tag<OutputDeviceRoutingInput>, const json::Value& value,
                                                     const json::ReadContext& context);
json::ReadResult<InputDeviceRoutingInput> read_json(json::Tag<InputDeviceRoutingInput>, const json::Value& value,
                                                    const json::ReadContext& context);
json::ReadResult<DeviceRoutingInput> read_json(json::Tag<DeviceRoutingInput>, const json::Value& value,
                                               const json::ReadContext& context);
json::ReadResult<StereoPairInput> read_json(json::Tag<StereoPairInput>, const json::Value& value,
                                            const json::ReadContext& context);
json::ReadResult<AudioOutputConfigurationInput> read_json(json::Tag<AudioOutputConfigurationInput>,
                                                          const json::Value& value, const json::ReadContext& context);
json::ReadResult<AudioInputConfigurationInput> read_json(json::Tag<AudioInputConfigurationInput>,
                                                         const json::Value& value, const json::ReadContext& context);
json::ReadResult<EngineConfigInput> read_json(json::Tag<EngineConfigInput>, const json::Value& value,
                                              const json::ReadContext& context);

} // namespace korvanel::audio_commands
