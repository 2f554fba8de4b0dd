#pragma once
// The compiled render plan of the mixer and the records it is made of: planned
// insert-effect slots and chains, sends, track inputs, hardware-routed tracks.
// A plan is built whole on a control thread, moved to the audio thread and
// only read there; nothing here allocates after construction or fails.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "daw/core/source_id.hpp"

namespace daw::audio_graph {

using core::AudioSourceId;

inline constexpr std::uint32_t kMaxLatencySamples = 0xFFFFFFFFu;

// Latency sums saturate instead of wrapping.
[[nodiscard]] constexpr std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
    const std::uint64_t sum = std::uint64_t{a} + b;
    return sum > kMaxLatencySamples ? kMaxLatencySamples : static_cast<std::uint32_t>(sum);
}

struct EffectSlotPlan {
    std::uint32_t latency_samples = 0;
    bool bypassed = false;
    bool operator==(const EffectSlotPlan&) const = default;
};

struct EffectChainPlan {
    std::vector<EffectSlotPlan> slots;

    // Sum over the slots that are not bypassed, saturating.
    [[nodiscard]] std::uint32_t latency_samples() const noexcept;
    // Sum over every slot, bypassed ones included: a host bypass keeps the
    // path's place in the mix, its dry signal delayed by what it bypasses.
    [[nodiscard]] std::uint32_t held_latency_samples() const noexcept;
    bool operator==(const EffectChainPlan&) const = default;
};

// One send of a track or bus to a return bus.
struct RenderSend {
    float level = 0.0f;
    std::uint8_t return_index = 0;
    bool post_fader = true;
    bool operator==(const RenderSend&) const = default;
};

// The audio input of a track or of a plug-in's side input.
struct GraphInput {
    enum class Kind : std::uint8_t { None = 0, InputPort = 1, Track = 2, Return = 3 };
    Kind kind = Kind::None;
    std::string id; // the track id for Track, the bus id for Return; empty otherwise

    static GraphInput none() { return {}; }
    static GraphInput input_port() { return {Kind::InputPort, {}}; }
    static GraphInput track(std::string track_id) { return {Kind::Track, std::move(track_id)}; }
    static GraphInput return_bus(std::string bus_id) { return {Kind::Return, std::move(bus_id)}; }

    [[nodiscard]] bool is_none() const noexcept { return kind == Kind::None; }
    [[nodiscard]] bool is_track() const noexcept { return kind == Kind::Track; }
    bool operator==(const GraphInput&) const = default;
};

// The tracks and sources whose output goes straight to a hardware output, which
// therefore leave the folder path.
struct HardwareRenderRouting {
    std::unordered_set<std::string> track_ids;
    std::unordered_set<AudioSourceId> source_ids;
    bool operator==(const HardwareRenderRouting&) const = default;
};

struct PlannedSource {
    std::uint32_t latency_samples = 0;
    bool instrument = false;
    bool operator==(const PlannedSource&) const = default;
};

struct RenderPlanEntry {
    AudioSourceId source;
    bool has_track_bus_owner = false;
    AudioSourceId track_bus_owner; // meaningful only with has_track_bus_owner
    bool apply_source_chain = false;
    bool has_source_chain = false;
    bool finalizes_track_bus = false;
    bool is_track_tap = false;
    bool is_capture_tap = false;
    std::vector<AudioSourceId> track_tap_sources;   // ascending, only on a finalising entry
    std::vector<AudioSourceId> capture_tap_sources; // ascending, only on a finalising entry
    std::vector<RenderSend> sends;
    // Plug-in delay compensation of this entry's source, in frames, derived from
    // the maps below when the plan is compiled so the audio thread does not look
    // it up per block.
    std::uint32_t compensation_frames = 0;
};

struct CompiledMixerGraph {
    std::vector<RenderPlanEntry> entries;
    std::unordered_map<AudioSourceId, std::uint32_t> source_latency_samples;
    std::unordered_map<AudioSourceId, std::uint32_t> folder_latency_samples;
    std::vector<std::uint32_t> return_latency_samples;
    std::uint32_t max_latency_samples = 0;
    std::uint32_t max_return_latency_samples = 0;
    // The track taps no entry writes, ascending: installing the plan silences
    // them, so a track listening to a bus left with nothing to render hears
    // silence rather than the last block that bus carried.
    std::vector<AudioSourceId> unfed_track_taps;

    // The plan a new mixer starts with: nothing to render, no latency.
    static CompiledMixerGraph empty(std::size_t return_count);

    // Delay of a source under this plan: max latency minus its path and folder
    // latency (missing entries count 0), floored at 0.
    [[nodiscard]] std::uint32_t compensation_for(AudioSourceId source) const noexcept;
};

} // namespace daw::audio_graph
