/*
 * Turns the tracks that play into MIDI events, either as one list in beats for the whole project
 * or as one list in samples per track. Both paths select the tracks, then let a single collector
 * gather each track's notes and controllers as runs, which are sorted and copied out before the
 * next track replaces them. The collector keeps each note-on directly before its note-off until
 * sorting, and the sample path relies on that to drop a note as a pair.
 */
#include "korvanel/playback_compiler/project_notes.hpp"

#include "controller_expansion.hpp"
#include "track_events.hpp"

#include <algorithm>
#include <variant>

namespace korvanel::playback {

namespace detail {

namespace {

using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;

constexpr std::uint8_t kMaxDataByte = 127;

// The rendered notes when there are any, else the clip's own.
const std::vector<project::MidiNote>& played_notes(const project::MidiClip& clip) {
    // A rendered list that is present but empty falls back to the clip's own notes. The result
    // refers into the clip and is not a copy.
    return clip.rendered_notes && !clip.rendered_notes->empty() ? *clip.rendered_notes : clip.notes;
}

// Engine layout: pitch bend as a little-endian 16-bit value, channel 0.
TimedMidiEvent instrument_controller_event(const LaneValue& value) noexcept {
    // Used for controllers and channel pressure only; pitch bend passes its full value on. The
    // mask wraps rather than clamps, so 200 becomes 72.
    const auto low7 = static_cast<std::uint8_t>(value.value & 0x7F);
    switch (value.type) {
    case project::MessageType::PitchBend:
        return TimedMidiEvent::pitch_bend(0, value.value);
    case project::MessageType::ChannelAftertouch:
        return {MidiEventKind::ChannelPressure, 0, low7, 0, 0};
    case project::MessageType::Cc:
        break;
    }
    return TimedMidiEvent::control_change(0, static_cast<std::uint8_t>(value.cc_number & 0x7F), low7);
}

// At one beat note-offs come before note-ons, so a key that ends at beat 4 and starts again at
// beat 4 is released first and then struck; the other way round, the off would cut the new note.
// The push order is unique within a track and makes this a total order, which sort_runs needs
// because it may use the unstable std::sort.
bool beat_before(const BeatEvent& a, const BeatEvent& b) noexcept {
    const double ka = beat_sort_key(a.beat), kb = beat_sort_key(b.beat);
    if (ka != kb) return ka < kb;
    const int ra = event_kind_rank(a.event), rb = event_kind_rank(b.event);
    if (ra != rb) return ra < rb;
    return a.order < b.order;
}

// Sample, kind and then beat: the order of a beat sort followed by a sample sort.
bool sample_before(const BeatEvent& a, const BeatEvent& b) noexcept {
    // Two beats close together can land on one sample. Kind is then compared before beat, so a
    // note-off still precedes a note-on of that sample even if its beat is slightly later.
    if (a.sample != b.sample) return a.sample < b.sample;
    const int ra = event_kind_rank(a.event), rb = event_kind_rank(b.event);
    if (ra != rb) return ra < rb;
    const double ka = beat_sort_key(a.beat), kb = beat_sort_key(b.beat);
    if (ka != kb) return ka < kb;
    return a.order < b.order;
}

} // namespace

// The result holds pointers into `model`, which must outlive it. `index` is the position in the
// model's list, and since skipped tracks leave gaps it can differ from the position in the result.
std::vector<SelectedTrack> select_tracks(const project::ProjectModel& model,
                                         const InstrumentSourceMap& instrument_sources) {
    std::vector<SelectedTrack> selected;
    const bool solo_active = any_track_soloed(model.tracks);
    for (std::size_t index = 0; index < model.tracks.size(); ++index) {
        const project::Track& track = model.tracks[index];
        if (const auto* midi = std::get_if<project::MidiTrack>(&track)) {
            if (auto route = midi_out_route(*midi, solo_active)) {
                selected.push_back({midi, nullptr,
                                    daw::scheduler::compiled_target::MidiOutputTrack{midi->id, std::move(route->port),
                                                                                     route->channel},
                                    index});
            }
        } else if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
            const auto source = instrument_sources.find(instrument->id);
            // An instrument track without a source has nowhere to send its events and is skipped,
            // even when it is soloed.
            if (source == instrument_sources.end()) continue;
            if (!track_plays(instrument->mute, instrument->solo, solo_active)) continue;
            selected.push_back({nullptr, instrument,
                                daw::scheduler::compiled_target::InstrumentTrack{instrument->id, source->second},
                                index});
        }
    }
    return selected;
}

// Clearing keeps the capacity, so later tracks reuse the storage. All notes of a track form one
// run, closed before the controllers start theirs.
void TrackEventCollector::collect(const SelectedTrack& track) {
    events_.clear();
    runs_.clear();
    if (track.midi != nullptr) {
        const auto& target = std::get<daw::scheduler::compiled_target::MidiOutputTrack>(track.target);
        for (const project::MidiClip& clip : track.midi->clips) append_notes(clip, target.channel);
        runs_.close(events_.size());
        return;
    }
    for (const project::MidiClip& clip : track.instrument->clips) append_notes(clip, 0);
    runs_.close(events_.size());
    append_controllers(*track.instrument);
}

void TrackEventCollector::append_notes(const project::MidiClip& clip, std::uint8_t channel) {
    const double clip_end = clip.start_beat + clip.length_beats;
    for (const project::MidiNote& note : played_notes(clip)) {
        // Written as a negated range test so that a NaN start is skipped too, every comparison
        // with NaN being false. The start is relative to the clip, and a note starting exactly at
        // the clip's length is already outside.
        if (!(note.start_beat >= 0.0 && note.start_beat < clip.length_beats)) continue;
        // A data byte above 127 would be a status byte on the wire.
        if (note.pitch > kMaxDataByte) continue;
        const double on = clip.start_beat + note.start_beat;
        // For a clip at beat 8 with length 4, a note at 3 with length 2 starts at 11; its end of
        // 13 is passed on with the clip end of 12.
        const double off = limit_to_clip_end(on + note.length_beats, clip_end);
        // A note-off at or before its note-on would leave the key sounding.
        if (!(off > on)) continue;
        // Velocity is clamped where pitch is rejected: a clamped velocity is still the same note,
        // but a clamped pitch would be another key.
        const std::uint8_t velocity = std::min(note.velocity, kMaxDataByte);
        // The two pushes must stay adjacent and in this order, because events_at_samples takes the
        // element after a note-on as its note-off.
        push(on, TimedMidiEvent::note_on(channel, note.pitch, velocity));
        push(off, TimedMidiEvent::note_off(channel, note.pitch, 0));
    }
}

// The shadow ranges of all automation clips are gathered first, since each lane value is tested
// against every one of them. Lane values then form one run and each automation clip another, so
// that parts already in order only need merging.
void TrackEventCollector::append_controllers(const project::InstrumentTrack& track) {
    const auto automation = midi_cc_clips_.for_track(track.id);
    ranges_.clear();
    for (const project::AutomationClip* clip : automation) ranges_.push_back(shadow_range(*clip, 0));
    lane_values_.clear();
    for (const project::MidiClip& clip : track.clips) append_clip_lane_values(clip, points_, lane_values_);
    for (const LaneValue& value : lane_values_) {
        const TimedMidiEvent event = instrument_controller_event(value);
        // Pitch bend and channel pressure stay; only the automated controller gives way.
        const bool shadowed = event.kind == MidiEventKind::ControlChange &&
                              std::any_of(ranges_.begin(), ranges_.end(), [&](const CcShadowRange& range) {
                                  return range.cc_number == event.data1 && range.contains(value.beat);
                              });
        if (!shadowed) push(value.beat, event);
    }
    runs_.close(events_.size());
    for (const project::AutomationClip* clip : automation) {
        const std::uint8_t cc_number = midi_cc_number(clip->target);
        automation_values_.clear();
        append_midi_cc_automation_values(*clip, points_, automation_values_);
        for (const AutomationCcValue& value : automation_values_) {
            push(value.beat, TimedMidiEvent::control_change(0, cc_number, value.value));
        }
        runs_.close(events_.size());
    }
}

// Sorting separates note-ons from their note-offs, so a collection sorted here can no longer go
// through events_at_samples; collect the track again for that.
void sort_by_beat(TrackEventCollector& collected) {
    collected.runs().close(collected.events().size());
    sort_runs(collected.events(), collected.runs(), beat_before, collected.scratch());
}

// Needs the collection in push order, as collect leaves it. It compacts the events in place:
// `kept` never passes `i`, so a write only hits entries already read.
std::vector<PositionedMidiEvent> events_at_samples(TrackEventCollector& collected,
                                                   const daw::transport::TempoMap& tempo_map,
                                                   std::uint32_t sample_rate) {
    std::vector<BeatEvent>& events = collected.events();
    RunBounds& runs = collected.runs();
    runs.close(events.size());
    RunBounds kept_runs;
    std::size_t kept = 0;
    std::size_t i = 0;
    for (const std::size_t run_end : runs.bounds()) {
        for (; i < run_end; ++i) {
            BeatEvent e = events[i];
            e.sample = tempo_map.beats_to_samples(sample_rate, e.beat);
            if (e.event.kind == MidiEventKind::NoteOn) {
                // Steps onto the note-off, and the loop's own increment then steps past it. The
                // pair lies within one run because all notes share a run.
                BeatEvent off = events[++i];
                off.sample = tempo_map.beats_to_samples(sample_rate, off.beat);
                // Shorter than a sample: its note-off would sort before its note-on.
                if (off.sample <= e.sample) continue;
                events[kept++] = e;
                events[kept++] = off;
                continue;
            }
            events[kept++] = e;
        }
        // Dropped notes shift the bounds: a run of 20 events that loses two notes now ends at 16.
        // A run that loses everything is left out.
        kept_runs.close(kept);
    }
    events.resize(kept);
    sort_runs(
        events, kept_runs, [](const BeatEvent& a, const BeatEvent& b) { return sample_before(a, b); },
        collected.scratch());
    std::vector<PositionedMidiEvent> out;
    out.reserve(events.size());
    for (const BeatEvent& e : events) out.push_back({e.sample, e.event});
    return out;
}

} // namespace detail

std::vector<CompiledNoteBeat> compile_project_notes_beat(const project::Project& project,
                                                         const InstrumentSourceMap& instrument_sources) {
    // The collector keeps a reference to this index, so the index must be declared first and
    // outlive it.
    const detail::MidiCcClipIndex midi_cc_clips(project.model);
    const std::vector<detail::SelectedTrack> tracks = detail::select_tracks(project.model, instrument_sources);
    detail::TrackEventCollector collector(midi_cc_clips);
    // Each track's events sorted, then the tracks merged: at one beat and kind
    // the earlier track first.
    std::vector<CompiledNoteBeat> out;
    detail::RunBounds runs;
    for (const detail::SelectedTrack& track : tracks) {
        collector.collect(track);
        detail::sort_by_beat(collector);
        for (const detail::BeatEvent& e : collector.events()) out.push_back({track.target, e.beat, e.event});
        runs.close(out.size());
    }
    // The comparison has no key for the track; the earlier track wins a tie only because
    // std::merge takes equal elements from its first range. An unstable sort here would lose that
    // order.
    detail::merge_sorted_runs(out, runs, [](const CompiledNoteBeat& a, const CompiledNoteBeat& b) {
        const double ka = detail::beat_sort_key(a.beat), kb = detail::beat_sort_key(b.beat);
        if (ka != kb) return ka < kb;
        return detail::event_kind_rank(a.event) < detail::event_kind_rank(b.event);
    });
    return out;
}

std::vector<CompiledMidiTrack> compile_project_events(const project::Project& project,
                                                      const daw::transport::TempoMap& tempo_map,
                                                      std::uint32_t sample_rate,
                                                      const InstrumentSourceMap& instrument_sources) {
    const detail::MidiCcClipIndex midi_cc_clips(project.model);
    detail::TrackEventCollector collector(midi_cc_clips);
    std::vector<CompiledMidiTrack> out;
    for (detail::SelectedTrack& track : detail::select_tracks(project.model, instrument_sources)) {
        collector.collect(track);
        auto events = detail::events_at_samples(collector, tempo_map, sample_rate);
        // The target is moved out only after collect has read the channel from it. A track without
        // events gets no entry, so positions in `out` do not match those of the tracks.
        if (!events.empty()) out.push_back({std::move(track.target), std::move(events)});
    }
    return out;
}

} // namespace korvanel::playback
