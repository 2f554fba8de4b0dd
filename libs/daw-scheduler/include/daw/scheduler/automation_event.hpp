#pragma once
// One automation value the project compiler produced at an absolute sample
// (engine sample rate): a track's gain or pan, or a normalized plug-in
// parameter, and the total order the automation timeline is sorted by. Plain
// values: any thread.

#include <compare>
#include <cstdint>
#include <string>
#include <variant>

#include "daw/core/plugin_slot_kind.hpp"
#include "daw/core/source_id.hpp"

namespace daw::scheduler {

namespace automation_target {
// The value goes through the gain taper.
struct TrackGain {
    core::AudioSourceId source;
    std::string track_id;
    friend bool operator==(const TrackGain&, const TrackGain&) = default;
};
// The value goes through automation_pan.
struct TrackPan {
    core::AudioSourceId source;
    std::string track_id;
    friend bool operator==(const TrackPan&, const TrackPan&) = default;
};
struct PluginParameter {
    core::AudioSourceId source; // the node or track that holds the plug-in
    core::PluginSlotKind slot;
    std::uint32_t parameter_id = 0;
    friend bool operator==(const PluginParameter&, const PluginParameter&) = default;
};
} // namespace automation_target

// Alternatives in sort order: gain, pan, plug-in parameter.
using CompiledAutomationTarget =
    std::variant<automation_target::TrackGain, automation_target::TrackPan, automation_target::PluginParameter>;

struct CompiledAutomationEvent {
    CompiledAutomationTarget target;
    std::uint64_t sample = 0;
    float value = 0.0f; // normalized 0 ... 1

    friend bool operator==(const CompiledAutomationEvent&, const CompiledAutomationEvent&) = default;
};

// By sample, target kind, source id, slot rank (instrument 0, MIDI processor
// 1 + index, insert effect 17 + index; 0 for gain and pan) and parameter id.
// The track id is not compared.
[[nodiscard]] std::weak_ordering compare_automation_events(const CompiledAutomationEvent& a,
                                                           const CompiledAutomationEvent& b) noexcept;

} // namespace daw::scheduler
