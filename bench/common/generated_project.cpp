/*
 * Generates a project of repeatable content whose size follows `share`. Nothing is random: ids,
 * notes, controller values and automation points are computed from indices, so equal shares give
 * equal generated content. `generated_project` first fixes the length and the note count, then
 * adds instrument, MIDI and audio tracks in that order, and last the automation that refers to
 * them. Those references work because track and plug-in ids are recomputed from the same kind and
 * index numbers.
 */
#include "generated_project.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <variant>

namespace bench {

namespace {

using namespace korvanel::project;

constexpr int kFullNotes = 100'000;
constexpr double kFullBeats = 2000.0;
constexpr double kClipBeats = 16.0;
constexpr int kLaneTracksPerKind = 32;
constexpr int kAutomationClipsPerKind = 64;

// 36 characters, like the version-4 UUIDs the user interface gives tracks.
std::string uuid_like(int kind, int index) {
    // The groups take 8 + 4 + 4 + 4 + 12 characters and four hyphens, 36 in all, plus the
    // terminator. `kind` goes into the first group and `index` into the last, so ids differ
    // whenever either does.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-7c1e-4a2b-9d3f-%012x", 0x5eed0000u + static_cast<unsigned>(kind),
                  static_cast<unsigned>(index));
    return text;
}

// Lays `notes` evenly over consecutive 16-beat clips. `beats` must be a whole multiple of 16 and
// at least 16, otherwise late notes would index past the last clip; `generated_project` rounds it
// so.
std::vector<MidiClip> clips_with_notes(int track, int notes, double beats, bool with_lane) {
    std::vector<MidiClip> clips;
    const int clip_count = static_cast<int>(beats / kClipBeats);
    for (int c = 0; c < clip_count; ++c) {
        MidiClip clip{.id = uuid_like(100 + track, c), .start_beat = c * kClipBeats, .length_beats = kClipBeats};
        if (with_lane) {
            ClipCcLane lane{.id = "mod", .message_type = MessageType::Cc, .cc_number = 1};
            for (int b = 0; b < static_cast<int>(kClipBeats); ++b) {
                // The wave is taken from the absolute beat, so it runs on across clip borders with
                // a period of four clips. It stays within 0 to 127: beat 0 gives 64, beat 16 gives
                // 127 and beat 48 gives 0.
                const double beat = clip.start_beat + b;
                const auto value = static_cast<std::uint16_t>(
                    std::lround(63.5 + 63.5 * std::sin(beat * 2.0 * std::numbers::pi / 64.0)));
                lane.events.push_back({.id = "e", .beat = static_cast<double>(b), .value = value});
            }
            clip.cc_lanes.push_back(std::move(lane));
        }
        clips.push_back(std::move(clip));
    }
    for (int n = 0; n < notes; ++n) {
        // With 64 notes over 32 beats the step is 0.5, so note 40 falls on beat 20: clip 1, at
        // beat 4 within it.
        const double beat = n * (beats / notes);
        MidiClip& clip = clips[static_cast<std::size_t>(beat / kClipBeats)];
        // Pitches stay within 36 to 83, velocities within 40 to 119 and lengths within 0.25 to 2
        // beats. `track` shifts the pitches so that tracks do not all play the same line.
        clip.notes.push_back({.id = "n",
                              .pitch = static_cast<std::uint8_t>(36 + (n * 7 + track) % 48),
                              .velocity = static_cast<std::uint8_t>(40 + n % 80),
                              .start_beat = beat - clip.start_beat,
                              .length_beats = 0.25 + (n % 8) * 0.25});
    }
    return clips;
}

AutomationClip automation_clip(int index, double beats, AutomationTarget target) {
    static const char* const curves[] = {"linear", "exp", "expInv", "scurve"};
    AutomationClip clip{.id = uuid_like(900, index), .target = std::move(target), .length_beats = beats};
    // The end is included, so 2000 beats give 126 points, from beat 0 to beat 2000. Values stay
    // between 0.65 and 0.75, with `index` shifting the phase from clip to clip.
    for (int p = 0; p * 16.0 <= beats; ++p) {
        const double beat = p * 16.0;
        clip.points.push_back({.beat = beat,
                               .value = 0.7 + 0.05 * std::sin(beat * 2.0 * std::numbers::pi / 512.0 + index),
                               .curve = std::string(curves[p % 4])});
    }
    return clip;
}

} // namespace

// Indices run over the music tracks first and then the audio tracks, which use a kind of their own
// and count from 0 again.
std::string generated_track_id(int index) {
    const int music_tracks = kGeneratedInstrumentTracks + kGeneratedMidiTracks;
    return index < music_tracks ? uuid_like(1, index) : uuid_like(6, index - music_tracks);
}

// For instrument and MIDI tracks only: with another kind std::get throws. The reference points
// into `track` and lives no longer than it.
std::vector<MidiClip>& music_track_clips(Track& track) {
    if (auto* instrument = std::get_if<InstrumentTrack>(&track)) return instrument->clips;
    return std::get<MidiTrack>(track).clips;
}

Project generated_project(double share) {
    // Whole clips, so every share holds the same kind of content.
    const double beats = std::max(kClipBeats, std::round(kFullBeats * share / kClipBeats) * kClipBeats);
    // Follows the rounded length and not `share`, which keeps the density at 50 notes a beat. A
    // share of 0.5 becomes 63 clips, 1008 beats and 50'400 notes; a share of 0 still gives one
    // clip with 800 notes.
    const auto total_notes = static_cast<int>(std::lround(kFullNotes * beats / kFullBeats));

    Project project = Project::new_default();
    ProjectModel& model = project.model;
    model.tracks.clear();
    Arrangement& arrangement = model.arrangements.front();
    arrangement.clips_by_track.clear();
    model.active_arrangement_id = arrangement.id;

    const int music_tracks = kGeneratedInstrumentTracks + kGeneratedMidiTracks;
    int notes_left = total_notes;
    for (int t = 0; t < music_tracks; ++t) {
        // Dividing what is left by the tracks still to come loses no remainder: 10 notes over 3
        // tracks become 3, 3 and 4.
        const int notes = notes_left / (music_tracks - t);
        notes_left -= notes;
        const bool instrument = t < kGeneratedInstrumentTracks;
        const int kind_index = instrument ? t : t - kGeneratedInstrumentTracks;
        const bool lane = kind_index < kLaneTracksPerKind;
        if (instrument) {
            InstrumentTrack track{.id = generated_track_id(t), .name = "Keys"};
            track.instrument =
                TrackPlugin{.id = uuid_like(2, t), .param_snapshot = {{.param_id = 1, .normalized_value = 0.5F}}};
            track.midi_processors = {TrackPlugin{.id = uuid_like(3, t)}};
            track.effects = {TrackPlugin{.id = uuid_like(4, t)}, TrackPlugin{.id = uuid_like(5, t)}};
            track.clips = clips_with_notes(t, notes, beats, lane);
            model.tracks.emplace_back(std::move(track));
        } else {
            MidiTrack track{
                .id = generated_track_id(t), .name = "Out", .midi_channel = static_cast<std::uint8_t>(t % 16)};
            if (t % 2 == 0) track.midi_output = "Synth A";
            track.clips = clips_with_notes(t, notes, beats, lane);
            model.tracks.emplace_back(std::move(track));
        }
    }
    for (int a = 0; a < kGeneratedAudioTracks; ++a) {
        model.tracks.emplace_back(AudioTrack{.id = generated_track_id(music_tracks + a), .name = "Audio"});
    }

    // Gain or pan on every audio and the first 32 instrument tracks; plug-in
    // parameters of the instrument, a MIDI processor and an effect.
    for (int i = 0; i < kAutomationClipsPerKind; ++i) {
        const std::string track =
            i < kGeneratedAudioTracks ? generated_track_id(music_tracks + i) : generated_track_id(i - kGeneratedAudioTracks);
        arrangement.clips_by_track.push_back(
            {.track_id = track,
             .automation_clips = {
                 automation_clip(i, beats, {.track_id = track, .kind = i % 2 == 0 ? "gain" : "pan"})}});
        const int keys = i % kGeneratedInstrumentTracks;
        // Kinds 2, 3 and 5 are the ids given above to the instrument, the MIDI processor and the
        // second effect. Change them in both places, or the automation points at no plug-in.
        const std::string slot = i % 3 == 0 ? uuid_like(2, keys) : i % 3 == 1 ? uuid_like(3, keys) : uuid_like(5, keys);
        // The offset of 100 keeps these clip ids, 100 to 163, apart from the gain and pan clips' 0
        // to 63.
        arrangement.clips_by_track.push_back(
            {.track_id = generated_track_id(keys),
             .automation_clips = {automation_clip(100 + i, beats,
                                                  {.track_id = generated_track_id(keys),
                                                   .kind = "pluginParam",
                                                   .plugin_instance_id = slot,
                                                   .param_id = static_cast<std::uint32_t>(i)})}});
    }
    return project;
}

} // namespace bench
