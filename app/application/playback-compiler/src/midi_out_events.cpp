#include "korvanel/playback/midi_out_events.hpp"

#include "controller_expansion.hpp"
#include "track_events.hpp"

#include <algorithm>
#include <variant>

namespace korvanel::playback {

namespace {

using daw::audio_api::MidiEventKind;

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kPitchBend = 0xE0;

std::uint8_t status(std::uint8_t kind, std::uint8_t channel) noexcept {
    return static_cast<std::uint8_t>(kind | (channel & 0x0F));
}

// Wire layout: 7-bit data bytes, pitch bend as LSB then MSB.
ScheduledEvent wire_controller_message(const detail::LaneValue& value, std::uint8_t channel, const EventTarget& port) {
    const auto low7 = static_cast<std::uint8_t>(value.value & 0x7F);
    switch (value.type) {
    case project::MessageType::PitchBend:
        return {port, value.beat, status(kPitchBend, channel), low7, static_cast<std::uint8_t>(value.value >> 7), 3};
    case project::MessageType::ChannelAftertouch:
        return {port, value.beat, status(kChannelPressure, channel), low7, 0, 2};
    case project::MessageType::Cc: break;
    }
    return {port, value.beat, status(kControlChange, channel), static_cast<std::uint8_t>(value.cc_number & 0x7F), low7,
            3};
}

bool is_control_change(const ScheduledEvent& e) noexcept { return (e.status & 0xF0) == kControlChange; }

} // namespace

void schedule_cc_lanes(const project::MidiClip& clip, std::uint8_t channel, const EventTarget& port,
                       std::vector<ScheduledEvent>& out) {
    std::vector<detail::CcPoint> points;
    std::vector<detail::LaneValue> values;
    detail::append_clip_lane_values(clip, points, values);
    for (const detail::LaneValue& value : values) out.push_back(wire_controller_message(value, channel, port));
}

namespace detail {

std::vector<ScheduledEvent> sequencer_events_from(const project::ProjectModel& model, const CollectedEvents& collected,
                                                  const MidiCcClipIndex& midi_cc_clips) {
    std::vector<ScheduledEvent> out;
    for (const BeatEvent& e : collected.events) {
        const auto* output =
            std::get_if<daw::scheduler::compiled_target::MidiOutputTrack>(&collected.targets[e.target]);
        if (output == nullptr) continue;
        const std::uint8_t kind = e.event.kind == MidiEventKind::NoteOn ? kNoteOn : kNoteOff;
        out.push_back({output->port, e.beat, status(kind, output->channel), e.event.data1, e.event.data2, 3});
    }

    const bool solo_active = any_track_soloed(model.tracks);
    std::vector<ScheduledEvent> lane_events;
    std::vector<CcPoint> points;
    std::vector<AutomationCcValue> values;
    std::vector<CcShadowRange> ranges;
    for (const project::Track& track : model.tracks) {
        const auto* midi = std::get_if<project::MidiTrack>(&track);
        if (midi == nullptr) continue;
        const auto route = midi_out_route(*midi, solo_active);
        if (!route) continue;
        const auto automation = midi_cc_clips.for_track(midi->id);
        const auto channel_of = [&](const project::AutomationClip& clip) {
            return static_cast<std::uint8_t>(clip.target.channel.value_or(route->channel) & 0x0F);
        };

        ranges.clear();
        for (const project::AutomationClip* clip : automation) ranges.push_back(shadow_range(*clip, channel_of(*clip)));
        lane_events.clear();
        for (const project::MidiClip& clip : midi->clips) schedule_cc_lanes(clip, route->channel, route->port, lane_events);
        std::erase_if(lane_events, [&](const ScheduledEvent& e) {
            return is_control_change(e) && std::any_of(ranges.begin(), ranges.end(), [&](const CcShadowRange& range) {
                       return range.cc_number == e.data1 && range.channel == (e.status & 0x0F) && range.contains(e.beat);
                   });
        });
        out.insert(out.end(), lane_events.begin(), lane_events.end());

        for (const project::AutomationClip* clip : automation) {
            const std::uint8_t clip_status = status(kControlChange, channel_of(*clip));
            const std::uint8_t cc_number = midi_cc_number(clip->target);
            values.clear();
            append_midi_cc_automation_values(*clip, points, values);
            for (const AutomationCcValue& value : values) {
                out.push_back({route->port, value.beat, clip_status, cc_number, value.value, 3});
            }
        }
    }

    std::stable_sort(out.begin(), out.end(), [](const ScheduledEvent& a, const ScheduledEvent& b) {
        const double ka = beat_sort_key(a.beat), kb = beat_sort_key(b.beat);
        if (ka != kb) return ka < kb;
        return (a.status >> 4) < (b.status >> 4);
    });
    return out;
}

} // namespace detail

std::vector<ScheduledEvent> compile_sequencer_events(const project::Project& project) {
    const detail::MidiCcClipIndex midi_cc_clips(project.model);
    // Without instrument sources only MIDI tracks contribute notes.
    const detail::CollectedEvents collected = detail::collect_track_events(project.model, {}, midi_cc_clips);
    return detail::sequencer_events_from(project.model, collected, midi_cc_clips);
}

} // namespace korvanel::playback
