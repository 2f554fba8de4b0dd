#pragma once
// The automation of the active arrangement (the first arrangement whose id is
// the active one) as sorted values at absolute samples: track gain and pan of
// audio and instrument tracks, plug-in parameters of instrument tracks and of
// audio tracks' inserts, and
// the two resolvers that address those targets, which the MIDI mapping router
// uses as well. Pure functions on the calling thread; unresolvable targets and
// points outside their clip are skipped, values are clamped to 0 ... 1.

#include "korvanel/playback_compiler/compile_cache.hpp"

#include "korvanel/project/project.hpp"

#include "daw/core/plugin_slot_kind.hpp"
#include "daw/core/source_id.hpp"
#include "daw/scheduler/automation_event.hpp"
#include "daw/scheduler/instrument_scheduler.hpp"
#include "daw/transport/tempo_map.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace korvanel::playback {

using daw::scheduler::CompiledAutomation;
using daw::scheduler::CompiledAutomationEvent;
using daw::scheduler::InstrumentSourceMap;

// A track id to the source id of the track's input; the session and the
// offline render pass daw::engine::track_input_source_id.
using TrackInputResolver = std::function<daw::core::AudioSourceId(std::string_view track_id)>;

// Interpolated values: one step every `step_samples` between two points, kept
// when it moved at least `minimum_change` from the last value kept.
struct AutomationStepRule {
    std::uint64_t step_samples = 0;
    double minimum_change = 0.0;
};
inline constexpr AutomationStepRule kTrackMixerStepRule{256, 1.0 / 8192.0};
inline constexpr AutomationStepRule kPluginParameterStepRule{1024, 1.0 / 1024.0};

// The source that carries a track's gain and pan: the first track with that
// id; its input for an audio track, its instrument node for an instrument
// track; none for a MIDI track, an instrument track without a node, or no track.
[[nodiscard]] std::optional<daw::core::AudioSourceId> source_id_for_track(const project::Project& project,
                                                                          std::string_view track_id,
                                                                          const InstrumentSourceMap& instrument_sources,
                                                                          const TrackInputResolver& track_input);

struct PluginParamSource {
    daw::core::AudioSourceId source; // the instrument node that holds the plug-in
    daw::core::PluginSlotKind slot;

    friend bool operator==(const PluginParamSource&, const PluginParamSource&) = default;
};

// The plug-in a target names on the first instrument track with the target's
// track id: its instrument slot, else the first MIDI processor, else the first
// effect with that instance id (slot positions above 255 are 255). None without
// an instance id, such a track, its node or such a slot.
[[nodiscard]] std::optional<PluginParamSource> plugin_param_source(const project::Project& project,
                                                                   const project::AutomationTarget& target,
                                                                   const InstrumentSourceMap& instrument_sources);

// Every "gain", "pan" and "pluginParam" (with a parameter id) automation clip of
// the active arrangement, whichever track entry holds it: each point inside
// its clip, and between two points with different values the steps of the
// target's rule shaped by the later point's curve ("hold" jumps there),
// grouped by target and each target's values by sample (its clips in list
// order at one sample). The cost follows the values kept, not the length of a
// segment. With a cache begun at `tempo_map` and `sample_rate`, clips compiled
// before are taken from it and the others left in it.
[[nodiscard]] CompiledAutomation compile_project_automation_events(const project::Project& project,
                                                                   const daw::transport::TempoMap& tempo_map,
                                                                   std::uint32_t sample_rate,
                                                                   const InstrumentSourceMap& instrument_sources,
                                                                   const TrackInputResolver& track_input,
                                                                   CompileCache* cache = nullptr);

} // namespace korvanel::playback
