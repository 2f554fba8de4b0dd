#pragma once
// The compiler's lists with their tables looked up, one row per event, so that
// tests can compare them with tables written by hand: MIDI events track list
// after track list, sequencer messages with their port names, automation
// values with their targets in the order they play (by sample, then target).

#include "korvanel/playback_compiler/automation_compile.hpp"
#include "korvanel/playback_compiler/midi_out_events.hpp"
#include "korvanel/playback_compiler/project_notes.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvanel::playback::testing {

struct MidiRow {
    CompiledTarget target;
    std::uint64_t sample = 0;
    daw::audio_api::TimedMidiEvent event;
    friend bool operator==(const MidiRow&, const MidiRow&) = default;
};

inline std::vector<MidiRow> midi_rows(const std::vector<CompiledMidiTrack>& tracks) {
    std::vector<MidiRow> rows;
    for (const CompiledMidiTrack& track : tracks) {
        for (const PositionedMidiEvent& e : track.events) rows.push_back({track.target, e.sample, e.event});
    }
    return rows;
}

struct SequencerRow {
    EventTarget port;
    double beat = 0.0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t byte_count = 3;
    friend bool operator==(const SequencerRow&, const SequencerRow&) = default;
};

inline std::vector<SequencerRow> sequencer_rows(const SequencerEvents& list) {
    std::vector<SequencerRow> rows;
    for (const ScheduledEvent& e : list.events) {
        rows.push_back({list.ports.at(e.port), e.beat, e.status, e.data1, e.data2, e.byte_count});
    }
    return rows;
}

struct AutomationRow {
    daw::scheduler::CompiledAutomationTarget target;
    std::uint64_t sample = 0;
    float value = 0.0F;
    friend bool operator==(const AutomationRow&, const AutomationRow&) = default;
};

inline std::vector<AutomationRow> automation_rows(const CompiledAutomation& automation) {
    std::vector<AutomationRow> rows;
    for (const CompiledAutomationEvent& e : automation.events) {
        rows.push_back({automation.targets.at(e.target), e.sample, e.value});
    }
    // Grouped by target in table order, so a stable sort by sample is the playing order.
    std::stable_sort(rows.begin(), rows.end(), [](const AutomationRow& a, const AutomationRow& b) {
        return a.sample < b.sample;
    });
    return rows;
}

} // namespace korvanel::playback::testing
