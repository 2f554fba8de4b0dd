/*
 * Builds a format 1 file from a project: encode picks the tracks, gets a filled writer for the
 * conductor track and one for each chosen MIDI track, and hands them to write_smf. For a MIDI
 * track, collect_track gathers notes, lane values and program events in beats, cuts and sorts
 * them, and midi_track turns them into ticks and deltas. Because times stay in beats until then,
 * rounding errors do not add up along a track.
 */
#include "korvanel/midi_file/project_smf_export.hpp"

#include "korvanel/midi_file/smf_reader.hpp"
#include "korvanel/midi_file/smf_writer.hpp"

#include "daw/transport/tempo_map.hpp"
#include "daw/transport/time_signature_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace korvanel::midi_file {
namespace {

using project::ClipCcLane;
using project::MidiClip;
using project::MidiNote;
using project::MidiTrack;

constexpr double ticks_per_beat = export_ticks_per_quarter;
constexpr std::uint64_t max_delta = max_smf_quantity;

enum class EventKind : std::uint8_t { NoteOn, NoteOff, Controller, PitchBend, ChannelAftertouch, ProgramChange };

// Sort order among events on one beat.
enum OrderKey : std::uint8_t {
    // A bank select must come before the program change it applies to, and both before the notes.
    // Note-offs precede note-ons so that a key which ends and restarts on one beat is released
    // first.
    order_bank_msb = 0,
    order_bank_lsb = 1,
    order_program = 2,
    order_lane = 3,
    order_note_off = 4,
    order_note_on = 5,
};

struct TimedEvent {
    double beat = 0.0;
    EventKind kind = EventKind::NoteOn;
    std::uint8_t data1 = 0;
    // Sixteen bits wide because a pitch bend value needs 14; for the other kinds at most the low 7
    // bits are written.
    std::uint16_t data2 = 0;
    std::uint8_t order = 0;
};

std::uint64_t beat_to_tick(double beat) {
    const double ticks = std::round(beat * ticks_per_beat);
    if (!(ticks > 0.0)) return 0;
    if (ticks >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ticks);
}

// A tick that does not advance gives 0 instead of wrapping around, and a gap above max_delta is
// capped to what one delta time can hold.
std::uint32_t delta_between(std::uint64_t previous, std::uint64_t tick) {
    if (tick <= previous) return 0;
    return static_cast<std::uint32_t>(std::min(tick - previous, max_delta));
}

// A track must pass every test: a soloed track that is muted stays out unless include_muted is
// set, and once a MIDI track is soloed, those without solo drop out even when track_ids lists
// them.
bool is_exported(const MidiTrack& track, bool solo_holds, const ExportProjectMidiOptions& options) {
    if (track.mute && !options.include_muted) return false;
    if (solo_holds && !track.solo) return false;
    if (track.midi_output && *track.midi_output == project::midi_output_off) return false;
    return options.track_ids.empty() ||
           std::find(options.track_ids.begin(), options.track_ids.end(), track.id) != options.track_ids.end();
}

// ---------------------------------------------------------------------------
// Conductor track.

struct ConductorEvent {
    std::uint64_t tick = 0;
    // Selects the fields that count: micros_per_quarter when true, numerator and denominator_power
    // when false.
    bool tempo = true;
    std::uint32_t micros_per_quarter = 0;
    std::uint8_t numerator = 0;
    std::uint8_t denominator_power = 0;
};

// 120 BPM gives 500000. The ceiling is the largest 24-bit value, so tempos below about 3.58 BPM
// all come out the same.
std::uint32_t micros_per_quarter(double bpm) {
    const double micros = std::round(60000000.0 / std::max(bpm, 1.0));
    return static_cast<std::uint32_t>(std::clamp(micros, 1.0, 16777215.0));
}

SmfTrackWriter conductor_track(const project::Project& project) {
    const auto& model = project.model;
    const auto tempo_map = daw::transport::TempoMap::from_points(model.tempo_map, static_cast<double>(model.bpm));
    const auto signature_map = daw::transport::TimeSignatureMap::from_points(
        model.time_signature_map, model.time_signature.numerator, model.time_signature.denominator);

    std::vector<ConductorEvent> events;
    const auto points = tempo_map.points();
    for (const auto& point : points) events.push_back({beat_to_tick(point.beat), true, micros_per_quarter(point.bpm)});
    std::vector<double> ramp_steps;
    // A tempo event holds one constant value, so ramps are sampled every quarter beat up to the
    // last point. Calling points.back() needs a map with at least one point.
    tempo_map.push_ramp_subdivision_beats(ramp_steps, 0.0, points.back().beat, 0.25);
    for (const double beat : ramp_steps) {
        events.push_back({beat_to_tick(beat), true, micros_per_quarter(tempo_map.bpm_at_beat(beat))});
    }
    for (const auto& point : signature_map.points()) {
        const std::uint32_t denominator = point.denominator == 0 ? 1 : point.denominator;
        // The file stores the denominator as a power of two: 8 becomes 3, and 6, whose log2 is
        // about 2.58, also rounds to 3 and so reads as 8.
        const double power = std::clamp(std::round(std::log2(static_cast<double>(denominator))), 0.0, 7.0);
        events.push_back({beat_to_tick(signature_map.bar_start_beat(point.bar)), false, 0,
                          static_cast<std::uint8_t>(std::clamp<std::uint32_t>(point.numerator, 1, 255)),
                          static_cast<std::uint8_t>(power)});
    }
    // Events on one tick keep the order of insertion: tempo points, then ramp steps, then
    // signatures.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });

    SmfTrackWriter track;
    std::uint64_t previous = 0;
    for (const auto& event : events) {
        const std::uint32_t delta = delta_between(previous, event.tick);
        previous = event.tick;
        if (event.tempo) {
            const std::uint8_t payload[] = {static_cast<std::uint8_t>(event.micros_per_quarter >> 16),
                                            static_cast<std::uint8_t>(event.micros_per_quarter >> 8),
                                            static_cast<std::uint8_t>(event.micros_per_quarter)};
            track.meta(delta, meta_set_tempo, payload);
        } else {
            const std::uint8_t payload[] = {event.numerator, event.denominator_power, 24, 8};
            track.meta(delta, meta_time_signature, payload);
        }
    }
    track.end_of_track(0);
    return track;
}

// ---------------------------------------------------------------------------
// One MIDI track.

template <typename T>
const std::vector<T>& chosen(const std::vector<T>& source, const std::optional<std::vector<T>>& rendered,
                             ExportSourceMode mode) {
    // An absent or empty rendered list falls back to the source. Notes and lanes are chosen
    // separately, so one clip can supply rendered notes and source lanes.
    if (mode == ExportSourceMode::Rendered && rendered && !rendered->empty()) return *rendered;
    return source;
}

// Maps progress g from 0..1 onto 0..1 with both ends fixed. At g = 0.5 Exp gives about 0.15,
// ExpInv about 0.85 and Scurve exactly 0.5.
double lane_shape(project::CcCurveKind curve, double g) {
    switch (curve) {
    case project::CcCurveKind::Exp: return std::pow(g, 2.7);
    case project::CcCurveKind::ExpInv: return 1.0 - std::pow(1.0 - g, 2.7);
    case project::CcCurveKind::Scurve: return (3.0 - 2.0 * g) * g * g;
    default: return g;
    }
}

// Must name the same curves as the cases of lane_shape; other kinds get no steps in between and
// hold their value until the next event.
bool is_shaped(project::CcCurveKind curve) {
    return curve == project::CcCurveKind::Exp || curve == project::CcCurveKind::ExpInv ||
           curve == project::CcCurveKind::Scurve;
}

// Keeps the lane events from the clip's start to its end inclusive, fills shaped stretches between
// neighbours with steps and appends the result to out in project beats. Sorting it among the notes
// is left to collect_track.
void collect_lane(const ClipCcLane& lane, double clip_start, double clip_length, std::vector<TimedEvent>& out) {
    std::vector<project::MidiCcEvent> events;
    for (const auto& event : lane.events) {
        if (event.beat >= 0.0 && event.beat <= clip_length) events.push_back(event);
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.beat < b.beat; });

    const bool pitch_bend = lane.message_type == project::MessageType::PitchBend;
    const double max_value = pitch_bend ? 16383.0 : 127.0;
    const double clip_end = clip_start + clip_length;
    const auto emit = [&](double lane_beat, std::uint16_t value) {
        TimedEvent event;
        event.beat = std::min(clip_start + lane_beat, clip_end);
        event.order = order_lane;
        switch (lane.message_type) {
        case project::MessageType::Cc:
            event.kind = EventKind::Controller;
            event.data1 = lane.cc_number & 0x7F;
            event.data2 = value & 0x7F;
            break;
        case project::MessageType::PitchBend:
            event.kind = EventKind::PitchBend;
            event.data2 = std::min<std::uint16_t>(value, 16383);
            break;
        case project::MessageType::ChannelAftertouch:
            event.kind = EventKind::ChannelAftertouch;
            event.data2 = value & 0x7F;
            break;
        }
        out.push_back(event);
    };

    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        if (i > 0) {
            const auto& d = events[i - 1];
            // The curve belongs to the event being approached, not the one being left. Equal
            // values need no steps, and the test on the beats keeps span above zero.
            if (e.beat > d.beat && is_shaped(e.curve) && e.value != d.value) {
                const double span = e.beat - d.beat;
                double last = d.value;
                for (std::uint64_t step = 1;; ++step) {
                    // Computed from the step number rather than by repeated adding, so no error
                    // builds up. From beat 1 to beat 2 this visits 23 positions, 1 + 1/24 to 1 +
                    // 23/24; beat 2 itself is written by the emit after the loop.
                    const double t = d.beat + static_cast<double>(step) / 24.0;
                    if (!(t < e.beat)) break;
                    const double f = lane_shape(e.curve, (t - d.beat) / span);
                    const double v = std::clamp(std::round(d.value + (static_cast<double>(e.value) - d.value) * f), 0.0, max_value);
                    // Repeated values are not written again: a rise from 0 to 3 yields at most
                    // three steps, however long the stretch is.
                    if (v != last) emit(t, static_cast<std::uint16_t>(v));
                    last = v;
                }
            }
        }
        emit(e.beat, e.value);
    }
}

std::vector<TimedEvent> collect_track(const MidiTrack& track, const ExportProjectMidiOptions& options) {
    std::vector<TimedEvent> events;
    if (track.initial_program && track.initial_program->enabled) {
        const auto& program = *track.initial_program;
        if (program.bank_msb) events.push_back({0.0, EventKind::Controller, 0, std::uint16_t(*program.bank_msb & 0x7F), order_bank_msb});
        if (program.bank_lsb) events.push_back({0.0, EventKind::Controller, 32, std::uint16_t(*program.bank_lsb & 0x7F), order_bank_lsb});
        events.push_back({0.0, EventKind::ProgramChange, std::uint8_t(program.program & 0x7F), 0, order_program});
    }

    // A region whose start is not below its end, or that holds a NaN, cuts nothing.
    const bool cut = options.loop_region && (*options.loop_region)[0] < (*options.loop_region)[1];
    const double region_start = cut ? (*options.loop_region)[0] : 0.0;
    const double region_end = cut ? (*options.loop_region)[1] : 0.0;
    const auto inside = [&](double beat) { return beat >= region_start && beat <= region_end; };

    std::vector<TimedEvent> lanes;
    for (const MidiClip& clip : track.clips) {
        const double clip_start = clip.start_beat;
        const double clip_end = clip.start_beat + clip.length_beats;
        for (const MidiNote& note : chosen(clip.notes, clip.rendered_notes, options.source_mode)) {
            if (!(note.start_beat >= 0.0 && note.start_beat < clip.length_beats)) continue;
            const double on = clip_start + note.start_beat;
            const double natural_end = on + note.length_beats;
            // A NaN would pass through std::min, so it is replaced by the clip's end, where longer
            // notes are cut too.
            double off = std::isnan(natural_end) ? clip_end : std::min(natural_end, clip_end);
            // A note is kept or dropped as a whole: one that starts in the
            // region ends at its end at the latest.
            if (cut) {
                if (!inside(on)) continue;
                off = std::min(off, region_end);
            }
            const std::uint8_t key = note.pitch & 0x7F;
            // Velocity 0 in a note-on means note-off, so such a note is sent with velocity 1.
            const std::uint8_t velocity = note.velocity == 0 ? 1 : std::min<std::uint8_t>(note.velocity, 127);
            events.push_back({on, EventKind::NoteOn, key, velocity, order_note_on});
            events.push_back({off, EventKind::NoteOff, key, 64, order_note_off});
        }
        for (const ClipCcLane& lane : chosen(clip.cc_lanes, clip.rendered_cc_lanes, options.source_mode)) {
            collect_lane(lane, clip_start, clip.length_beats, events);
        }
    }

    if (cut) {
        std::erase_if(events, [&](const TimedEvent& event) {
            // Notes were cut above; their note-offs may sit on the region's end.
            return event.kind != EventKind::NoteOn && event.kind != EventKind::NoteOff && !inside(event.beat);
        });
        // Shifted only now, since inside compares project beats. With a region from 4 to 8, a note
        // at beat 5 moves to beat 1, which is tick 480.
        for (auto& event : events) event.beat -= region_start;
    }
    std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) {
        return a.beat != b.beat ? a.beat < b.beat : a.order < b.order;
    });
    return events;
}

SmfTrackWriter midi_track(const MidiTrack& track, const ExportProjectMidiOptions& options) {
    const std::uint8_t channel = track.midi_channel % 16;
    SmfTrackWriter writer;
    if (!track.name.empty()) {
        const auto* name = reinterpret_cast<const std::uint8_t*>(track.name.data());
        writer.meta(0, meta_track_name, std::span<const std::uint8_t>(name, track.name.size()));
    }
    std::uint64_t previous = 0;
    for (const TimedEvent& event : collect_track(track, options)) {
        const std::uint64_t tick = beat_to_tick(event.beat);
        const std::uint32_t delta = delta_between(previous, tick);
        previous = tick;
        const auto value7 = static_cast<std::uint8_t>(event.data2 & 0x7F);
        switch (event.kind) {
        case EventKind::NoteOn: writer.channel(delta, 0x90 | channel, event.data1, value7); break;
        case EventKind::NoteOff: writer.channel(delta, 0x80 | channel, event.data1, value7); break;
        case EventKind::Controller: writer.channel(delta, 0xB0 | channel, event.data1, value7); break;
        case EventKind::PitchBend:
            // The low 7 bits go first, then the high 7: 8192 is sent as 0 and 64.
            writer.channel(delta, 0xE0 | channel, static_cast<std::uint8_t>(event.data2 & 0x7F),
                           static_cast<std::uint8_t>(event.data2 >> 7));
            break;
        case EventKind::ChannelAftertouch: writer.channel(delta, 0xD0 | channel, value7, std::nullopt); break;
        case EventKind::ProgramChange: writer.channel(delta, 0xC0 | channel, event.data1, std::nullopt); break;
        }
    }
    writer.end_of_track(0);
    return writer;
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode(const project::Project& project,
                                                             const ExportProjectMidiOptions& options) {
    const auto& tracks = project.model.tracks;
    // Taken over all MIDI tracks before any filtering, so a solo on a track that is itself left
    // out still counts.
    const bool solo_holds = std::any_of(tracks.begin(), tracks.end(), [](const project::Track& track) {
        const auto* midi = std::get_if<MidiTrack>(&track);
        return midi != nullptr && midi->solo;
    });

    std::vector<SmfTrackWriter> writers;
    // Format 1 keeps tempo and signature changes in the first track, so the conductor goes in
    // before any notes. It is written even when no MIDI track is chosen.
    writers.push_back(conductor_track(project));
    for (const auto& track : tracks) {
        const auto* midi = std::get_if<MidiTrack>(&track);
        if (midi != nullptr && is_exported(*midi, solo_holds, options)) writers.push_back(midi_track(*midi, options));
    }
    auto bytes = write_smf(1, export_ticks_per_quarter, writers);
    if (!bytes) {
        std::string text = "Failed to encode MIDI: ";
        text += bytes.error().display();
        return std::unexpected(std::move(text));
    }
    return std::move(*bytes);
}

} // namespace korvanel::midi_file
