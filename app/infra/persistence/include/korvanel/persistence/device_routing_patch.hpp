#pragma once
// What loading a document with hardware device routing resolved: the logical
// ports it made (label and channel layout) and, for ports whose legacy device
// is present now, the device endpoints they map to. Returned to the caller with
// the project and never applied here. Only ever written: four maps, always
// present, members in byte order of the port id. Plain values, any thread.

#include "daw/core/json_write.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace korvanel::persistence {

namespace json = daw::core::json;

struct MigratedAudioPortLayout {
    enum class Kind : std::uint8_t { Mono, Stereo, Discrete };
    Kind kind = Kind::Stereo;
    std::uint32_t channels = 0; // discrete only

    bool operator==(const MigratedAudioPortLayout&) const = default;

    // {"kind": "mono"}, {"kind": "stereo"}, {"kind": "discrete", "channels": n}
    [[nodiscard]] json::Value to_json_value() const;
};

struct MigratedPortDescriptor {
    std::string label{};
    MigratedAudioPortLayout layout{};

    bool operator==(const MigratedPortDescriptor&) const = default;
};

// Zero-based device channels.
struct MigratedOutputEndpoint {
    enum class Kind : std::uint8_t { Mono, Stereo };
    Kind kind = Kind::Stereo;
    std::uint16_t channel = 0; // mono
    std::uint16_t left = 0;    // stereo
    std::uint16_t right = 0;   // stereo

    bool operator==(const MigratedOutputEndpoint&) const = default;
};

// Written as {"kind": "explicit", "deviceId", "endpoint"}.
struct MigratedOutputMapping {
    std::string device_id{};
    MigratedOutputEndpoint endpoint{};

    bool operator==(const MigratedOutputMapping&) const = default;
};

struct MigratedInputMapping {
    std::string device_id{};
    std::uint16_t channel_index = 0;
    std::uint16_t channel_count = 0;

    bool operator==(const MigratedInputMapping&) const = default;
};

struct DeviceRoutingPatch {
    std::map<std::string, MigratedPortDescriptor> output_ports{};
    std::map<std::string, MigratedPortDescriptor> input_ports{};
    std::map<std::string, MigratedOutputMapping> outputs{};
    std::map<std::string, MigratedInputMapping> inputs{};

    bool operator==(const DeviceRoutingPatch&) const = default;
};

void write_json(json::JsonWriter& writer, const MigratedAudioPortLayout& layout);
void write_json(json::JsonWriter& writer, const MigratedPortDescriptor& descriptor);
void write_json(json::JsonWriter& writer, const MigratedOutputEndpoint& endpoint);
void write_json(json::JsonWriter& writer, const MigratedOutputMapping& mapping);
void write_json(json::JsonWriter& writer, const MigratedInputMapping& mapping);
void write_json(json::JsonWriter& writer, const DeviceRoutingPatch& patch);

} // namespace korvanel::persistence
