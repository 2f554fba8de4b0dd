#pragma once
// The automation the project compiler produces: a table of the distinct
// targets (a track's gain or pan, or a normalized plug-in parameter) and the
// values at absolute samples (engine sample rate) that refer to it by index,
// with the total order the automation timeline is sorted by. Plain values:
// any thread.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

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

// One value; `target` indexes the target table of the list it belongs to.
struct CompiledAutomationEvent {
    std::uint64_t sample = 0;
    std::uint32_t target = 0;
    float value = 0.0f; // normalized 0 ... 1

    friend bool operator==(const CompiledAutomationEvent&, const CompiledAutomationEvent&) = default;
};

// Targets are kept once each, in compare_automation_targets order (targets
// that compare equal, such as two tracks' gains on one node, by first use).
// Events are grouped by target in table order, each target's events by sample
// (at one sample in the order they were compiled), so that no event list is
// merged before it plays: the automation scheduler hands them out by sample,
// then target order.
struct CompiledAutomation {
    std::vector<CompiledAutomationTarget> targets;
    std::vector<CompiledAutomationEvent> events;

    friend bool operator==(const CompiledAutomation&, const CompiledAutomation&) = default;
};

// By target kind, source id, slot rank (instrument 0, MIDI processor 1 + index,
// insert effect 17 + index; 0 for gain and pan) and parameter id. The track id
// is not compared.
[[nodiscard]] std::weak_ordering compare_automation_targets(const CompiledAutomationTarget& a,
                                                            const CompiledAutomationTarget& b) noexcept;

// The rank of each target of `targets` in compare_automation_targets order;
// targets that compare equal share a rank.
[[nodiscard]] std::vector<std::uint32_t> automation_target_ranks(std::span<const CompiledAutomationTarget> targets);

} // namespace daw::scheduler
