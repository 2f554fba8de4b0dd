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

struct WireMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t byte_count = 3;
};

// Wire layout: 7-bit data bytes, pitch bend as LSB then MSB.
WireMessage wire_controller_message(const detail::LaneValue& value, std::uint8_t channel) noexcept {
    const auto low7 = static_cast<std::uint8_t>(value.value & 0x7F);
    switch (value.type) {
    case project::MessageType::PitchBend:
        return {status(kPitchBend, channel), low7, static_cast<std::uint8_t>(value.value >> 7), 3};
    case project::MessageType::ChannelAftertouch:
        return {status(kChannelPressure, channel), low7, 0, 2};
    case project::MessageType::Cc:
        break;
    }
    return {status(kControlChange, channel), static_cast<std::uint8_t>(value.cc_number & 0x7F), low7, 3};
}

// One message before it gets its port: sorted in this compact form, then
// written out once.
struct TimedWireMessage {
    double beat = 0.0;
    std::uint32_t target = 0; // index into CollectedEvents::targets
    std::uint32_t order = 0;  // push order, the last sort key
    WireMessage message;
};

} // namespace

void schedule_cc_lanes(const project::MidiClip& clip, std::uint8_t channel, const EventTarget& port,
                       std::vector<ScheduledEvent>& out) {
    std::vector<detail::CcPoint> points;
    std::vector<detail::LaneValue> values;
    detail::append_clip_lane_values(clip, points, values);
    for (const detail::LaneValue& value : values) {
        const WireMessage m = wire_controller_message(value, channel);
        out.push_back({port, value.beat, m.status, m.data1, m.data2, m.byte_count});
    }
}

namespace detail {

std::vector<ScheduledEvent> sequencer_events_from(const CollectedEvents& collected,
                                                  const MidiCcClipIndex& midi_cc_clips) {
    std::vector<TimedWireMessage> messages;
    RunBounds runs; // each track's notes, lane values and automation values
    const auto push = [&](double beat, std::uint32_t target, WireMessage message) {
        if (!messages.empty() && messages.back().target != target) runs.close(messages.size());
        messages.push_back({beat, target, static_cast<std::uint32_t>(messages.size()), message});
    };
    const auto output_of = [&](std::uint32_t target) {
        return std::get_if<daw::scheduler::compiled_target::MidiOutputTrack>(&collected.targets[target]);
    };
    for (const BeatEvent& e : collected.events) {
        const auto* output = output_of(e.target);
        if (output == nullptr) continue;
        const std::uint8_t kind = e.event.kind == MidiEventKind::NoteOn ? kNoteOn : kNoteOff;
        push(e.beat, e.target, {status(kind, output->channel), e.event.data1, e.event.data2, 3});
    }
    runs.close(messages.size());

    std::vector<CcPoint> points;
    std::vector<LaneValue> lane_values;
    std::vector<AutomationCcValue> values;
    std::vector<CcShadowRange> ranges;
    for (const SelectedMidiTrack& selected : collected.midi_tracks) {
        const project::MidiTrack& track = *selected.track;
        const std::uint8_t channel = output_of(selected.target)->channel;
        const auto automation = midi_cc_clips.for_track(track.id);
        const auto channel_of = [&](const project::AutomationClip& clip) {
            return static_cast<std::uint8_t>(clip.target.channel.value_or(channel) & 0x0F);
        };

        ranges.clear();
        for (const project::AutomationClip* clip : automation) ranges.push_back(shadow_range(*clip, channel_of(*clip)));
        lane_values.clear();
        for (const project::MidiClip& clip : track.clips) append_clip_lane_values(clip, points, lane_values);
        for (const LaneValue& value : lane_values) {
            const WireMessage m = wire_controller_message(value, channel);
            // The clip's controller on the clip's channel gives way; others stay.
            const bool shadowed =
                (m.status & 0xF0) == kControlChange &&
                std::any_of(ranges.begin(), ranges.end(), [&](const CcShadowRange& range) {
                    return range.cc_number == m.data1 && range.channel == channel && range.contains(value.beat);
                });
            if (!shadowed) push(value.beat, selected.target, m);
        }
        runs.close(messages.size());

        for (const project::AutomationClip* clip : automation) {
            const std::uint8_t clip_status = status(kControlChange, channel_of(*clip));
            const std::uint8_t cc_number = midi_cc_number(clip->target);
            values.clear();
            append_midi_cc_automation_values(*clip, points, values);
            for (const AutomationCcValue& value : values) {
                push(value.beat, selected.target, {clip_status, cc_number, value.value, 3});
            }
        }
        runs.close(messages.size());
    }

    sort_runs(messages, runs, [](const TimedWireMessage& a, const TimedWireMessage& b) {
        const double ka = beat_sort_key(a.beat), kb = beat_sort_key(b.beat);
        if (ka != kb) return ka < kb;
        const int sa = a.message.status >> 4, sb = b.message.status >> 4;
        if (sa != sb) return sa < sb;
        return a.order < b.order;
    });
    std::vector<ScheduledEvent> out;
    out.reserve(messages.size());
    for (const TimedWireMessage& e : messages) {
        const WireMessage& m = e.message;
        out.push_back({output_of(e.target)->port, e.beat, m.status, m.data1, m.data2, m.byte_count});
    }
    return out;
}

} // namespace detail

std::vector<ScheduledEvent> compile_sequencer_events(const project::Project& project) {
    const detail::MidiCcClipIndex midi_cc_clips(project.model);
    // Without instrument sources only MIDI tracks contribute notes.
    const detail::CollectedEvents collected = detail::collect_track_events(project.model, {}, midi_cc_clips);
    return detail::sequencer_events_from(collected, midi_cc_clips);
}

} // namespace korvanel::playback
