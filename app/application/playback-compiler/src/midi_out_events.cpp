/*
 * Builds the beat-ordered message list for MIDI outputs. For each track, track_messages encodes
 * notes, lane controllers and automation controllers, leaves out lane values that an automation
 * clip takes over, and sorts the rest. append then adds the messages to the common list with their
 * port index, and finish merges the tracks into one order. Because a track's messages hold no
 * port, they can be kept and appended again in a later compile.
 */
#include "korvanel/playback_compiler/midi_out_events.hpp"

#include "controller_expansion.hpp"
#include "track_events.hpp"

#include <algorithm>
#include <variant>

namespace korvanel::playback {

namespace {

using daw::audio_api::MidiEventKind;
using daw::scheduler::compiled_target::MidiOutputTrack;
using detail::WireMessage;

// In a MIDI status byte the upper four bits give the kind of message and the lower four the
// channel.
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kPitchBend = 0xE0;

std::uint8_t status(std::uint8_t kind, std::uint8_t channel) noexcept {
    // The mask keeps a large channel from altering the kind: control change on channel 17 becomes
    // 0xB1, not 0xB0 | 0x11.
    return static_cast<std::uint8_t>(kind | (channel & 0x0F));
}

// Wire layout: 7-bit data bytes, pitch bend as LSB then MSB.
WireMessage wire_controller_message(const detail::LaneValue& value, std::uint8_t channel) noexcept {
    const auto low7 = static_cast<std::uint8_t>(value.value & 0x7F);
    switch (value.type) {
    case project::MessageType::PitchBend:
        // A bend of 10000 is sent as 16 and 78, since 78 * 128 + 16 = 10000. Lane values end at
        // 16383, so the upper part stays within 7 bits.
        return {status(kPitchBend, channel), low7, static_cast<std::uint8_t>(value.value >> 7), 3};
    case project::MessageType::ChannelAftertouch:
        // This message has a single data byte. The 0 merely fills the field, and the count of 2
        // says so.
        return {status(kChannelPressure, channel), low7, 0, 2};
    case project::MessageType::Cc:
        break;
    }
    return {status(kControlChange, channel), static_cast<std::uint8_t>(value.cc_number & 0x7F), low7, 3};
}

// std::get throws if the target is of another kind, so this is meant for tracks that have midi
// set.
const MidiOutputTrack& output_of(const detail::SelectedTrack& track) {
    return std::get<MidiOutputTrack>(track.target);
}

} // namespace

// Writes the port exactly as given, where append writes an index into the port list. Automation
// clips are not considered, and values follow lane after lane, so beats can jump back where a new
// lane starts.
void schedule_cc_lanes(const project::MidiClip& clip, std::uint8_t channel, std::uint32_t port,
                       std::vector<ScheduledEvent>& out) {
    std::vector<detail::CcPoint> points;
    std::vector<detail::LaneValue> values;
    detail::append_clip_lane_values(clip, points, values);
    for (const detail::LaneValue& value : values) {
        const WireMessage m = wire_controller_message(value, channel);
        out.push_back({value.beat, port, m.status, m.data1, m.data2, m.byte_count});
    }
}

namespace detail {

SequencerListBuilder::SequencerListBuilder(const std::vector<SelectedTrack>& tracks,
                                           const MidiCcClipIndex& midi_cc_clips)
    : midi_cc_clips_(midi_cc_clips) {
    for (const SelectedTrack& track : tracks) {
        if (track.midi != nullptr) out_.ports.push_back(output_of(track).port);
    }
    // std::unique removes equal neighbours only, so the ports must be sorted first; the binary
    // search in append needs that order too. Ports 5, 2, 5 become 2, 5, and a track on port 5 gets
    // index 1.
    std::sort(out_.ports.begin(), out_.ports.end());
    out_.ports.erase(std::unique(out_.ports.begin(), out_.ports.end()), out_.ports.end());
}

void SequencerListBuilder::add(const SelectedTrack& track, const std::vector<BeatEvent>& notes) {
    track_messages(track, notes, track_);
    append(track, track_);
}

// Replaces the contents of out with the track's sorted messages. The working lists are members
// reused from track to track, so they are cleared before each is filled.
void SequencerListBuilder::track_messages(const SelectedTrack& track, const std::vector<BeatEvent>& notes,
                                          std::vector<SequencerMessage>& out) {
    const MidiOutputTrack& output = output_of(track);
    const std::uint8_t channel = output.channel;
    messages_.clear();
    runs_.clear();
    for (const BeatEvent& e : notes) {
        const std::uint8_t kind = e.event.kind == MidiEventKind::NoteOn ? kNoteOn : kNoteOff;
        push(e.beat, {status(kind, channel), e.event.data1, e.event.data2, 3});
    }
    // Marks the end of the notes. Lane values form the next run and each automation clip one more,
    // and sort_runs relies on these borders.
    runs_.close(messages_.size());

    const auto automation = midi_cc_clips_.for_track(track.midi->id);
    // An automation clip without a channel of its own plays on the channel of the track.
    const auto channel_of = [&](const project::AutomationClip& clip) {
        return static_cast<std::uint8_t>(clip.target.channel.value_or(channel) & 0x0F);
    };
    ranges_.clear();
    // The ranges of all automation clips must be known before the first lane value is tested
    // against them.
    for (const project::AutomationClip* clip : automation) ranges_.push_back(shadow_range(*clip, channel_of(*clip)));
    lane_values_.clear();
    for (const project::MidiClip& clip : track.midi->clips) append_clip_lane_values(clip, points_, lane_values_);
    for (const LaneValue& value : lane_values_) {
        const WireMessage m = wire_controller_message(value, channel);
        // The clip's controller on the clip's channel gives way; others stay.
        const bool shadowed = (m.status & 0xF0) == kControlChange &&
                              std::any_of(ranges_.begin(), ranges_.end(), [&](const CcShadowRange& range) {
                                  return range.cc_number == m.data1 && range.channel == channel &&
                                         range.contains(value.beat);
                              });
        // With an automation clip for controller 7 over beats 4 to 8 on this channel, lane values
        // of controller 7 at 4, 6 and 8 are dropped, while one at 8.5 stays. Pitch bend and
        // aftertouch are never dropped.
        if (!shadowed) push(value.beat, {m.status, m.data1, m.data2, m.byte_count});
    }
    runs_.close(messages_.size());

    for (const project::AutomationClip* clip : automation) {
        const std::uint8_t clip_status = status(kControlChange, channel_of(*clip));
        const std::uint8_t cc_number = midi_cc_number(clip->target);
        automation_values_.clear();
        append_midi_cc_automation_values(*clip, points_, automation_values_);
        for (const AutomationCcValue& value : automation_values_) {
            push(value.beat, {clip_status, cc_number, value.value, 3});
        }
        runs_.close(messages_.size());
    }

    // On equal beats the kind decides by its status bits: note off (8), note on (9), controller
    // (11), aftertouch (13), pitch bend (14). A note that ends at beat 4 is thus released before
    // the same key is struck again there. The order field settles what is still equal.
    const auto before = [](const TimedWireMessage& a, const TimedWireMessage& b) {
        const double ka = beat_sort_key(a.beat), kb = beat_sort_key(b.beat);
        if (ka != kb) return ka < kb;
        const int sa = a.message.status >> 4, sb = b.message.status >> 4;
        if (sa != sb) return sa < sb;
        return a.order < b.order;
    };
    sort_runs(messages_, runs_, before, scratch_);
    out.clear();
    out.reserve(messages_.size());
    for (const TimedWireMessage& e : messages_) {
        const WireMessage& m = e.message;
        out.push_back({e.beat, m.status, m.data1, m.data2, m.byte_count});
    }
}

void SequencerListBuilder::append(const SelectedTrack& track, std::span<const SequencerMessage> messages) {
    const MidiOutputTrack& output = output_of(track);
    // The search gives the right index only for a port collected by the constructor, so the track
    // must have been in the list passed to it.
    const auto port = static_cast<std::uint32_t>(
        std::lower_bound(out_.ports.begin(), out_.ports.end(), output.port) - out_.ports.begin());
    for (const SequencerMessage& m : messages) {
        out_.events.push_back({m.beat, port, m.status, m.data1, m.data2, m.byte_count});
    }
    // Each track becomes one run for the merge in finish, which needs its messages already sorted,
    // as track_messages leaves them.
    track_runs_.close(out_.events.size());
}

// Hands over the list itself, so the builder is used up afterwards; the && makes callers say so
// with std::move.
SequencerEvents SequencerListBuilder::finish() && {
    // The same rule as within a track, by beat and then by kind, but without the order field,
    // which these events do not carry. If the two rules drifted apart, the runs would no longer be
    // sorted for the merge.
    merge_sorted_runs(out_.events, track_runs_, [](const ScheduledEvent& a, const ScheduledEvent& b) {
        const double ka = beat_sort_key(a.beat), kb = beat_sort_key(b.beat);
        if (ka != kb) return ka < kb;
        return (a.status >> 4) < (b.status >> 4);
    });
    return std::move(out_);
}

} // namespace detail

// Goes through the same builder as the snapshot compile, but without a cache, so every selected
// track is collected anew.
SequencerEvents compile_sequencer_events(const project::Project& project) {
    const detail::MidiCcClipIndex midi_cc_clips(project.model);
    // Without instrument sources only MIDI tracks are selected.
    const std::vector<detail::SelectedTrack> tracks = detail::select_tracks(project.model, {});
    detail::TrackEventCollector collector(midi_cc_clips);
    detail::SequencerListBuilder builder(tracks, midi_cc_clips);
    for (const detail::SelectedTrack& track : tracks) {
        collector.collect(track);
        builder.add(track, collector.events());
    }
    return std::move(builder).finish();
}

} // namespace korvanel::playback
