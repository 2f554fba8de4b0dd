#include "korvanel/playback/project_notes.hpp"

#include "controller_expansion.hpp"
#include "track_events.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace korvanel::playback {

namespace detail {

namespace {

using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;

constexpr std::uint8_t kMaxDataByte = 127;

// The rendered notes when there are any, else the clip's own.
const std::vector<project::MidiNote>& played_notes(const project::MidiClip& clip) {
    return clip.rendered_notes && !clip.rendered_notes->empty() ? *clip.rendered_notes : clip.notes;
}

class TrackEventCollector {
public:
    TrackEventCollector(const MidiCcClipIndex& midi_cc_clips, CollectedEvents& out)
        : midi_cc_clips_(midi_cc_clips), out_(out) {}

    void midi_track(const project::MidiTrack& track, const MidiOutRoute& route) {
        const auto target =
            add_target(daw::scheduler::compiled_target::MidiOutputTrack{track.id, route.port, route.channel});
        out_.midi_tracks.push_back({&track, target});
        for (const project::MidiClip& clip : track.clips) append_notes(clip, route.channel, target);
        out_.runs.close(out_.events.size());
    }

    void instrument_track(const project::InstrumentTrack& track, daw::core::AudioSourceId source) {
        const auto target = add_target(daw::scheduler::compiled_target::InstrumentTrack{track.id, source});
        for (const project::MidiClip& clip : track.clips) append_notes(clip, 0, target);
        out_.runs.close(out_.events.size());
        append_controllers(track, target);
    }

private:
    void push(double beat, std::uint32_t target, const TimedMidiEvent& event) {
        out_.events.push_back({beat, 0, target, static_cast<std::uint32_t>(out_.events.size()), event});
    }

    std::uint32_t add_target(CompiledTarget target) {
        out_.targets.push_back(std::move(target));
        return static_cast<std::uint32_t>(out_.targets.size() - 1);
    }

    void append_notes(const project::MidiClip& clip, std::uint8_t channel, std::uint32_t target) {
        const double clip_end = clip.start_beat + clip.length_beats;
        for (const project::MidiNote& note : played_notes(clip)) {
            if (!(note.start_beat >= 0.0 && note.start_beat < clip.length_beats)) continue;
            // A data byte above 127 would be a status byte on the wire.
            if (note.pitch > kMaxDataByte) continue;
            const double on = clip.start_beat + note.start_beat;
            const double off = limit_to_clip_end(on + note.length_beats, clip_end);
            // A note-off at or before its note-on would leave the key sounding.
            if (!(off > on)) continue;
            const std::uint8_t velocity = std::min(note.velocity, kMaxDataByte);
            push(on, target, TimedMidiEvent::note_on(channel, note.pitch, velocity));
            push(off, target, TimedMidiEvent::note_off(channel, note.pitch, 0));
        }
    }

    // Engine layout: pitch bend as a little-endian 16-bit value, channel 0.
    static TimedMidiEvent instrument_controller_event(const LaneValue& value) noexcept {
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

    void append_controllers(const project::InstrumentTrack& track, std::uint32_t target) {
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
            if (!shadowed) push(value.beat, target, event);
        }
        out_.runs.close(out_.events.size());
        for (const project::AutomationClip* clip : automation) {
            const std::uint8_t cc_number = midi_cc_number(clip->target);
            automation_values_.clear();
            append_midi_cc_automation_values(*clip, points_, automation_values_);
            for (const AutomationCcValue& value : automation_values_) {
                push(value.beat, target, TimedMidiEvent::control_change(0, cc_number, value.value));
            }
        }
        out_.runs.close(out_.events.size());
    }

    const MidiCcClipIndex& midi_cc_clips_;
    CollectedEvents& out_;
    std::vector<CcPoint> points_;
    std::vector<LaneValue> lane_values_;
    std::vector<AutomationCcValue> automation_values_;
    std::vector<CcShadowRange> ranges_;
};

} // namespace

CollectedEvents collect_track_events(const project::ProjectModel& model, const InstrumentSourceMap& instrument_sources,
                                     const MidiCcClipIndex& midi_cc_clips) {
    CollectedEvents collected;
    // Room for every note; controllers grow the list as they come.
    std::size_t notes = 0;
    for (const project::Track& track : model.tracks) {
        std::visit(
            [&](const auto& t) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(t)>, project::AudioTrack>) {
                    for (const project::MidiClip& clip : t.clips) notes += played_notes(clip).size();
                }
            },
            track);
    }
    collected.events.reserve(2 * notes);
    TrackEventCollector collector(midi_cc_clips, collected);
    const bool solo_active = any_track_soloed(model.tracks);
    for (const project::Track& track : model.tracks) {
        if (const auto* midi = std::get_if<project::MidiTrack>(&track)) {
            if (const auto route = midi_out_route(*midi, solo_active)) collector.midi_track(*midi, *route);
        } else if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
            const auto source = instrument_sources.find(instrument->id);
            if (source == instrument_sources.end()) continue;
            if (!track_plays(instrument->mute, instrument->solo, solo_active)) continue;
            collector.instrument_track(*instrument, source->second);
        }
    }
    return collected;
}

std::vector<CompiledMidiEvent> events_at_samples(CollectedEvents&& collected, const daw::transport::TempoMap& tempo_map,
                                                 std::uint32_t sample_rate) {
    std::vector<BeatEvent>& events = collected.events;
    collected.runs.close(events.size());
    RunBounds runs;
    std::size_t kept = 0;
    std::size_t i = 0;
    for (const std::size_t run_end : collected.runs.bounds()) {
        for (; i < run_end; ++i) {
            BeatEvent e = events[i];
            e.sample = tempo_map.beats_to_samples(sample_rate, e.beat);
            if (e.event.kind == MidiEventKind::NoteOn) {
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
        runs.close(kept);
    }
    events.resize(kept);
    // Sample, kind and then beat: the order of a beat sort followed by a sample sort.
    sort_runs(events, runs, [](const BeatEvent& a, const BeatEvent& b) {
        if (a.sample != b.sample) return a.sample < b.sample;
        const int ra = event_kind_rank(a.event), rb = event_kind_rank(b.event);
        if (ra != rb) return ra < rb;
        const double ka = beat_sort_key(a.beat), kb = beat_sort_key(b.beat);
        if (ka != kb) return ka < kb;
        return a.order < b.order;
    });
    std::vector<CompiledMidiEvent> out;
    out.reserve(events.size());
    for (const BeatEvent& e : events) out.push_back({collected.targets[e.target], e.sample, e.event});
    return out;
}

} // namespace detail

std::vector<CompiledNoteBeat> compile_project_notes_beat(const project::Project& project,
                                                         const InstrumentSourceMap& instrument_sources) {
    const detail::MidiCcClipIndex midi_cc_clips(project.model);
    detail::CollectedEvents collected = detail::collect_track_events(project.model, instrument_sources, midi_cc_clips);
    detail::sort_runs(collected.events, collected.runs, [](const detail::BeatEvent& a, const detail::BeatEvent& b) {
        const double ka = detail::beat_sort_key(a.beat), kb = detail::beat_sort_key(b.beat);
        if (ka != kb) return ka < kb;
        const int ra = detail::event_kind_rank(a.event), rb = detail::event_kind_rank(b.event);
        if (ra != rb) return ra < rb;
        return a.order < b.order;
    });
    std::vector<CompiledNoteBeat> out;
    out.reserve(collected.events.size());
    for (const detail::BeatEvent& e : collected.events) out.push_back({collected.targets[e.target], e.beat, e.event});
    return out;
}

std::vector<CompiledMidiEvent> compile_project_events(const project::Project& project,
                                                      const daw::transport::TempoMap& tempo_map,
                                                      std::uint32_t sample_rate,
                                                      const InstrumentSourceMap& instrument_sources) {
    const detail::MidiCcClipIndex midi_cc_clips(project.model);
    return detail::events_at_samples(detail::collect_track_events(project.model, instrument_sources, midi_cc_clips),
                                     tempo_map, sample_rate);
}

} // namespace korvanel::playback
