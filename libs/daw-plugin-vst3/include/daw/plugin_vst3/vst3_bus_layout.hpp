#pragma once
// Which plug-in bus takes the host's stereo input and which feeds its output
// (pure choice functions), and the buffers handed to each process call: built
// once by activation, then only `rebind` (no allocation) on the audio thread.
// Each handed bus gets one pointer per channel the plug-in really has after
// arrangement: the host's channels, then zeroed or discarded scratch.

#include "daw/plugin_api/plugin_instance.hpp"
#include "daw/plugin_vst3/abi/processor.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace daw::plugin_vst3 {

// An audio bus as discovery found it.
struct Vst3BusDescription {
    abi::BusType type = abi::kMain;
    std::int32_t channels = 0;
    friend bool operator==(const Vst3BusDescription&, const Vst3BusDescription&) = default;
};

enum class Vst3BusRole : std::uint8_t {
    Unused = 0,
    HostInput = 1,  // fed from the block's input
    HostOutput = 2, // copied to the block's output
};

// What the host asks of one bus.
struct Vst3BusPlan {
    abi::SpeakerArrangement arrangement = abi::kEmpty;
    std::int32_t channels = 0; // 1 or 2 for the chosen bus, else 0
    Vst3BusRole role = Vst3BusRole::Unused;
    bool active = false;
    friend bool operator==(const Vst3BusPlan&, const Vst3BusPlan&) = default;
};

// The audio buses of one direction in bus order. A bus whose info call fails
// counts as a 2-channel bus, main when it is bus 0 and aux otherwise.
[[nodiscard]] std::vector<Vst3BusDescription> discover_audio_buses(abi::IComponent& component,
                                                                   abi::BusDirection direction);

// Among buses with channels: for a side-chain input the first aux bus, else
// the first main bus, else the first bus; for a main input the same without
// the aux preference. None without such a bus.
[[nodiscard]] std::optional<std::size_t> choose_input_bus(std::span<const Vst3BusDescription> buses,
                                                          plugin_api::AudioInputRole role);
// The first main bus with channels, else the first bus with channels.
[[nodiscard]] std::optional<std::size_t> choose_output_bus(std::span<const Vst3BusDescription> buses);

// One plan per bus: the chosen bus mono for one channel, else stereo; the
// others empty and inactive.
[[nodiscard]] std::vector<Vst3BusPlan> plan_buses(std::span<const Vst3BusDescription> buses,
                                                  std::optional<std::size_t> chosen, Vst3BusRole role);

// How many buses of a direction are handed to the plug-in: up to and
// including the last active one.
[[nodiscard]] std::int32_t handed_bus_count(std::span<const Vst3BusPlan> plans);

// The channel count the plug-in has on a bus after setBusArrangements: from
// getBusArrangement, else from getBusInfo, else the plan's own count.
[[nodiscard]] std::int32_t plugin_bus_channels(abi::IComponent& component, abi::IAudioProcessor& processor,
                                               abi::BusDirection direction, std::int32_t index,
                                               const Vst3BusPlan& plan);

class Vst3BusLayout {
public:
    struct Direction {
        std::vector<Vst3BusPlan> plans; // every bus of the direction
        // The channels the plug-in has on each handed bus (one per handed bus).
        std::vector<std::int32_t> plugin_channels;
    };

    Vst3BusLayout() = default;
    // Sizes the scratch to `max_frames` and binds every handed bus.
    Vst3BusLayout(Direction inputs, Direction outputs, std::uint32_t max_frames);
    Vst3BusLayout(const Vst3BusLayout&) = delete;
    Vst3BusLayout& operator=(const Vst3BusLayout&) = delete;
    Vst3BusLayout(Vst3BusLayout&&) noexcept = default;
    Vst3BusLayout& operator=(Vst3BusLayout&&) noexcept = default;

    [[nodiscard]] std::span<const Vst3BusPlan> input_plans() const noexcept { return inputs_.plans; }
    [[nodiscard]] std::span<const Vst3BusPlan> output_plans() const noexcept { return outputs_.plans; }
    // numInputs and numOutputs of every process call.
    [[nodiscard]] std::int32_t input_bus_count() const noexcept { return static_cast<std::int32_t>(input_buses_.size()); }
    [[nodiscard]] std::int32_t output_bus_count() const noexcept { return static_cast<std::int32_t>(output_buses_.size()); }
    // The records handed to the plug-in; null when the count is 0.
    [[nodiscard]] abi::AudioBusBuffers* input_buses() noexcept { return input_buses_.empty() ? nullptr : input_buses_.data(); }
    [[nodiscard]] abi::AudioBusBuffers* output_buses() noexcept { return output_buses_.empty() ? nullptr : output_buses_.data(); }
    [[nodiscard]] std::span<const std::int32_t> plugin_input_channels() const noexcept { return inputs_.plugin_channels; }
    [[nodiscard]] std::span<const std::int32_t> plugin_output_channels() const noexcept { return outputs_.plugin_channels; }

    // Host channels the plug-in really gets on the input and output role buses
    // (0 without such a bus): the plan's count, limited by the plug-in's.
    [[nodiscard]] std::int32_t host_input_channels() const noexcept { return host_input_channels_; }
    [[nodiscard]] std::int32_t host_output_channels() const noexcept { return host_output_channels_; }

    // Planar scratch, `max_frames` samples each, zero after construction.
    [[nodiscard]] std::span<float> input_left() noexcept { return input_left_; }
    [[nodiscard]] std::span<float> input_right() noexcept { return input_right_; }
    [[nodiscard]] std::span<float> output_left() noexcept { return output_left_; }
    [[nodiscard]] std::span<float> output_right() noexcept { return output_right_; }
    [[nodiscard]] std::uint32_t max_frames() const noexcept { return max_frames_; }

    // Processing thread: rewrites the bus records and channel pointers the
    // plug-in may have changed during the last call, and clears the block's
    // `frames` samples of the input pad when a channel reads it, so a plug-in
    // writing into its inputs leaves no trace.
    // A call over part of the block binds the host channels from `first_frame` on.
    void rebind(std::uint32_t frames, std::uint32_t first_frame = 0) noexcept;

private:
    void bind_direction(Direction& direction, std::vector<abi::AudioBusBuffers>& buses,
                        std::vector<float*>& pointers, float* host_left, float* host_right, float* pad,
                        Vst3BusRole role) noexcept;

    Direction inputs_;
    Direction outputs_;
    std::uint32_t max_frames_ = 0;
    std::vector<float> input_left_, input_right_, output_left_, output_right_;
    std::vector<float> input_pad_;  // channels the host does not feed read silence
    std::vector<float> output_pad_; // channels the host does not take write here
    std::vector<float*> input_pointers_, output_pointers_;
    std::vector<abi::AudioBusBuffers> input_buses_, output_buses_;
    std::int32_t host_input_channels_ = 0;
    std::int32_t host_output_channels_ = 0;
    bool input_pad_read_ = false; // some input channel reads the pad
};

} // namespace daw::plugin_vst3
