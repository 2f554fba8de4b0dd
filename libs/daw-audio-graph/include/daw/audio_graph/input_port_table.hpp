#pragma once
// The engine's input port bindings: which device channels each logical input
// port listens to, and the resolver that turns a port id into a validated,
// contiguous channel range from which the port's input ring key is made.
// Plain values built and read on control threads; no locks of their own.
// Anything that does not form such a range resolves to none.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "daw/audio_device/audio_device_id.hpp"
#include "daw/audio_device/input_ring_key.hpp"
#include "daw/core/port_id.hpp"

namespace daw::audio_graph {

// The device channels an input port is bound to.
struct MonoInput {
    std::uint16_t channel = 0;
    friend bool operator==(const MonoInput&, const MonoInput&) = default;
};
struct StereoInput {
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    friend bool operator==(const StereoInput&, const StereoInput&) = default;
};
struct DiscreteInput {
    std::uint16_t channel_count = 0;
    std::uint16_t first_channel = 0;
    friend bool operator==(const DiscreteInput&, const DiscreteInput&) = default;
};
using PhysicalInputEndpoint = std::variant<MonoInput, StereoInput, DiscreteInput>;

enum class InputPortLayoutKind : std::uint8_t { Mono = 0, Stereo = 1, Discrete = 2 };

struct InputPortLayout {
    InputPortLayoutKind kind = InputPortLayoutKind::Stereo;
    std::uint16_t channel_count = 0; // discrete layouts only
};

struct InputPortDescriptor {
    core::InputPortId id;
    std::string label;
    InputPortLayout layout;
};

struct InputPortBinding {
    InputPortDescriptor descriptor;
    audio_device::AudioDeviceId device_id;
    PhysicalInputEndpoint endpoint;
};

// A device and a contiguous channel range: a mono channel, an adjacent stereo
// pair or a block of at most 16 channels, whose end fits in 16 bits. Only
// InputPortResolver::resolve_port makes one.
class ResolvedInputPort {
public:
    [[nodiscard]] const audio_device::AudioDeviceId& device_id() const noexcept { return device_id_; }
    [[nodiscard]] const PhysicalInputEndpoint& endpoint() const noexcept { return endpoint_; }

    // (first channel, channel count).
    [[nodiscard]] std::pair<std::uint16_t, std::uint16_t> channel_range() const;
    [[nodiscard]] audio_device::InputRingKey to_input_ring_key() const;
    // Whether the range fits a stream with `native_channels` channels.
    [[nodiscard]] bool fits_native_channels(std::uint16_t native_channels) const;

private:
    friend class InputPortResolver;
    ResolvedInputPort(audio_device::AudioDeviceId device_id, PhysicalInputEndpoint endpoint)
        : device_id_(std::move(device_id)), endpoint_(endpoint) {}

    audio_device::AudioDeviceId device_id_;
    PhysicalInputEndpoint endpoint_;
};

class InputPortResolver {
public:
    virtual ~InputPortResolver() = default;
    // The port's binding, or none.
    [[nodiscard]] virtual const InputPortBinding* resolve(const core::InputPortId& port) const = 0;
    // The port's validated channel range, or none.
    [[nodiscard]] virtual std::optional<ResolvedInputPort> resolve_port(const core::InputPortId& port) const;
};

class InputPortTable final : public InputPortResolver {
public:
    InputPortTable() = default;
    explicit InputPortTable(std::map<core::InputPortId, InputPortBinding> bindings) : bindings_(std::move(bindings)) {}

    [[nodiscard]] const InputPortBinding* resolve(const core::InputPortId& port) const override;
    [[nodiscard]] const std::map<core::InputPortId, InputPortBinding>& bindings() const noexcept { return bindings_; }

private:
    std::map<core::InputPortId, InputPortBinding> bindings_;
};

} // namespace daw::audio_graph
