/*
 * Lists a plug-in's audio buses, chooses at most one per direction for the host, and lays out the
 * buffer tables for processing. Discovery feeds the choice, and the choice feeds the plans; a
 * Vst3BusLayout then combines the plans with the plug-in's channel counts and points each channel
 * at a host buffer or a shared pad. The tables get their size in the constructor, so rebind only
 * rewrites them.
 */
#include "daw/plugin_vst3/vst3_bus_layout.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

namespace daw::plugin_vst3 {

namespace {

// Buses without channels are passed over; without a type, the first bus that has channels is
// taken.
std::optional<std::size_t> first_bus(std::span<const Vst3BusDescription> buses, std::optional<abi::BusType> type) {
    for (std::size_t i = 0; i < buses.size(); ++i) {
        if (buses[i].channels > 0 && (!type || buses[i].type == *type)) return i;
    }
    return std::nullopt;
}

} // namespace

std::vector<Vst3BusDescription> discover_audio_buses(abi::IComponent& component, abi::BusDirection direction) {
    const abi::int32 count = std::max(component.getBusCount(abi::kAudio, direction), 0);
    std::vector<Vst3BusDescription> buses;
    buses.reserve(static_cast<std::size_t>(count));
    for (abi::int32 i = 0; i < count; ++i) {
        abi::BusInfo info{};
        if (component.getBusInfo(abi::kAudio, direction, i, info) == abi::kResultOk) {
            buses.push_back({info.busType, std::max(info.channelCount, 0)});
        } else {
            // A failed query still adds an entry, because positions in this list serve as the
            // plug-in's bus indexes. The guess is a stereo bus, main for the first and aux for the
            // rest.
            buses.push_back({i == 0 ? abi::kMain : abi::kAux, 2});
        }
    }
    return buses;
}

// A side-chain prefers an aux bus, but falls back to the same choice as other input when there is
// none.
std::optional<std::size_t> choose_input_bus(std::span<const Vst3BusDescription> buses,
                                            plugin_api::AudioInputRole role) {
    if (role == plugin_api::AudioInputRole::SideChain) {
        if (auto aux = first_bus(buses, abi::kAux)) return aux;
    }
    if (auto main = first_bus(buses, abi::kMain)) return main;
    return first_bus(buses, std::nullopt);
}

std::optional<std::size_t> choose_output_bus(std::span<const Vst3BusDescription> buses) {
    if (auto main = first_bus(buses, abi::kMain)) return main;
    return first_bus(buses, std::nullopt);
}

// Gives one plan per bus in the same order; buses not chosen keep the default plan. The chosen one
// is planned as mono or stereo only, so a bus of six channels gets a plan for two.
std::vector<Vst3BusPlan> plan_buses(std::span<const Vst3BusDescription> buses, std::optional<std::size_t> chosen,
                                    Vst3BusRole role) {
    std::vector<Vst3BusPlan> plans(buses.size());
    if (chosen && *chosen < buses.size()) {
        const bool mono = buses[*chosen].channels == 1;
        plans[*chosen] = {mono ? abi::kMono : abi::kStereo, mono ? 1 : 2, role, true};
    }
    return plans;
}

// Counts up to the last active bus, including inactive ones before it, so that its index stays
// valid: with only index 2 active among four buses the result is 3.
std::int32_t handed_bus_count(std::span<const Vst3BusPlan> plans) {
    for (std::size_t i = plans.size(); i > 0; --i) {
        if (plans[i - 1].active) return static_cast<std::int32_t>(i);
    }
    return 0;
}

std::int32_t plugin_bus_channels(abi::IComponent& component, abi::IAudioProcessor& processor,
                                 abi::BusDirection direction, std::int32_t index, const Vst3BusPlan& plan) {
    abi::SpeakerArrangement arrangement = 0;
    if (processor.getBusArrangement(direction, index, arrangement) == abi::kResultOk) {
        // Each speaker is one bit, so an arrangement of binary 11 has 2 channels.
        return std::popcount(arrangement);
    }
    abi::BusInfo info{};
    if (component.getBusInfo(abi::kAudio, direction, index, info) == abi::kResultOk) {
        // An arrangement has at most 64 speakers; a larger count is not believed.
        return std::clamp(info.channelCount, 0, 64);
    }
    return plan.channels;
}

Vst3BusLayout::Vst3BusLayout(Direction inputs, Direction outputs, std::uint32_t max_frames)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)), max_frames_(max_frames),
      input_left_(max_frames), input_right_(max_frames), output_left_(max_frames), output_right_(max_frames),
      input_pad_(max_frames), output_pad_(max_frames) {
    const auto total = [](const Direction& direction) {
        return static_cast<std::size_t>(
            std::accumulate(direction.plugin_channels.begin(), direction.plugin_channels.end(), std::int64_t{0}));
    };
    // Sized for the sum of all bus channels and not resized afterwards, because the bus tables
    // keep addresses into these vectors.
    input_pointers_.resize(total(inputs_));
    output_pointers_.resize(total(outputs_));
    input_buses_.resize(inputs_.plugin_channels.size());
    output_buses_.resize(outputs_.plugin_channels.size());
    rebind(max_frames_);
}

void Vst3BusLayout::bind_direction(Direction& direction, std::vector<abi::AudioBusBuffers>& buses,
                                   std::vector<float*>& pointers, float* host_left, float* host_right, float* pad,
                                   Vst3BusRole role) noexcept {
    std::size_t next = 0;
    std::int32_t host_channels = 0;
    for (std::size_t bus = 0; bus < buses.size(); ++bus) {
        const std::int32_t count = direction.plugin_channels[bus];
        // Needs a plan for each entry of plugin_channels.
        const Vst3BusPlan& plan = direction.plans[bus];
        // Only channels that both the plan and the plug-in have are connected: a stereo plan on a
        // bus of six connects 2 and sends 4 to the pad.
        const std::int32_t connected = plan.role == role ? std::min(plan.channels, count) : 0;
        if (plan.role == role && host_channels == 0) host_channels = connected;
        float** first = pointers.data() + next;
        for (std::int32_t c = 0; c < count; ++c) {
            float* host = c == 0 ? host_left : host_right;
            pointers[next++] = c < connected ? host : pad;
        }
        // The plug-in reads unconnected inputs, so their pad has to be silent; this tells rebind
        // to clear it.
        if (role == Vst3BusRole::HostInput && connected < count) input_pad_read_ = true;
        buses[bus] = abi::AudioBusBuffers{};
        buses[bus].numChannels = count;
        buses[bus].silenceFlags = 0;
        buses[bus].channelBuffers32 = count > 0 ? first : nullptr;
    }
    (role == Vst3BusRole::HostInput ? host_input_channels_ : host_output_channels_) = host_channels;
}

// The offset moves the host buffers only; the pads start at 0 each time. Only the start is
// clamped, so the caller keeps first_frame + frames within max_frames.
void Vst3BusLayout::rebind(std::uint32_t frames, std::uint32_t first_frame) noexcept {
    input_pad_read_ = false;
    const std::size_t at = std::min<std::size_t>(first_frame, max_frames_);
    bind_direction(inputs_, input_buses_, input_pointers_, input_left_.data() + at, input_right_.data() + at,
                   input_pad_.data(), Vst3BusRole::HostInput);
    bind_direction(outputs_, output_buses_, output_pointers_, output_left_.data() + at, output_right_.data() + at,
                   output_pad_.data(), Vst3BusRole::HostOutput);
    // Cleared on each rebind that uses it, since the plug-in gets a writable pointer and may have
    // left data there.
    if (input_pad_read_) std::fill_n(input_pad_.begin(), std::min<std::size_t>(frames, input_pad_.size()), 0.0f);
}

} // namespace daw::plugin_vst3
