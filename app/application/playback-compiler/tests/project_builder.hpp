/*
 * Builds project values through small factory functions and a chained builder, so that a test
 * spells out just the fields it cares about. Notes and lanes go into clips, clips into tracks, and
 * tracks and automation clips into the builder, which hands back the finished project. Fields that
 * a factory does not take keep their struct defaults, and ids such as "n" or "c" are fixed, so
 * several items can share one. Nothing is validated here, which lets tests pass values that the
 * compiler has to reject or limit.
 */
#pragma once
// Small projects built in code for the compiler tests: one arrangement "arr"
// (active) and whatever tracks a test adds. 120 bpm, so one beat is 24000
// samples at 48 kHz.

#include "korvanel/project/project.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::playback::testing {

using namespace korvanel::project;

// The start counts from the beginning of the clip: in a clip at beat 2, a note with start 1 plays
// at beat 3.
inline MidiNote note(double start, double length, std::uint8_t pitch = 60, std::uint8_t velocity = 100) {
    return MidiNote{.id = "n", .pitch = pitch, .velocity = velocity, .start_beat = start, .length_beats = length};
}

// The rendered notes and rendered lanes stay unset; a test that needs them assigns them
// afterwards.
inline MidiClip clip(double start, double length, std::vector<MidiNote> notes = {},
                     std::vector<ClipCcLane> lanes = {}) {
    return MidiClip{.id = "c",
                    .start_beat = start,
                    .length_beats = length,
                    .notes = std::move(notes),
                    .cc_lanes = std::move(lanes)};
}

// One curve applies to all points of the lane. The controller number has a meaning for Cc lanes;
// callers pass 0 for the other types.
inline ClipCcLane lane(MessageType type, std::uint8_t cc_number, std::vector<std::pair<double, std::uint16_t>> points,
                       CcCurveKind curve = CcCurveKind::Linear) {
    ClipCcLane result{.id = "l", .message_type = type, .cc_number = cc_number};
    for (const auto& [beat, value] : points) {
        result.events.push_back({.id = "e", .beat = beat, .value = value, .curve = curve});
    }
    return result;
}

// The output port is left unset, which the compiler reports as the unnamed port. The channel is
// stored as given, so a test can pass 17 and expect channel 1.
inline MidiTrack midi_track(std::string id, std::vector<MidiClip> clips, std::uint8_t channel = 0) {
    return MidiTrack{.id = std::move(id), .clips = std::move(clips), .midi_channel = channel};
}

inline TrackPlugin plugin(std::string id, std::vector<PluginParamSnapshot> params = {}) {
    return TrackPlugin{.id = std::move(id), .param_snapshot = std::move(params)};
}

// The instrument is always present here; a test for a track without one resets it afterwards. The
// default instance id "synth" is what plugin targets refer to.
inline InstrumentTrack instrument_track(std::string id, std::vector<MidiClip> clips,
                                        std::string instrument_id = "synth") {
    return InstrumentTrack{
        .id = std::move(id), .instrument = plugin(std::move(instrument_id)), .clips = std::move(clips)};
}

inline AudioTrack audio_track(std::string id) { return AudioTrack{.id = std::move(id)}; }

// Beats count from the start of the automation clip. Without a curve name the compiled values run
// in a straight line up to this point.
inline AutomationPoint point(double beat, double value, std::optional<std::string> curve = std::nullopt) {
    return AutomationPoint{.beat = beat, .value = value, .curve = std::move(curve)};
}

inline AutomationClip automation(AutomationTarget target, double start, double length,
                                 std::vector<AutomationPoint> points) {
    return AutomationClip{.id = "a",
                          .target = std::move(target),
                          .start_beat = start,
                          .length_beats = length,
                          .points = std::move(points)};
}

inline AutomationTarget target(std::string track_id, std::string kind) {
    return AutomationTarget{.track_id = std::move(track_id), .kind = std::move(kind)};
}

// On a MIDI track a missing channel means the track's own; on an instrument track the compiled
// controller messages use channel 0 whatever is given.
inline AutomationTarget midi_cc_target(std::string track_id, std::uint8_t cc_number,
                                       std::optional<std::uint8_t> channel = std::nullopt) {
    return AutomationTarget{
        .track_id = std::move(track_id), .kind = "midiCc", .cc_number = cc_number, .channel = channel};
}

inline AutomationTarget plugin_target(std::string track_id, std::string instance_id, std::uint32_t param_id) {
    return AutomationTarget{.track_id = std::move(track_id),
                            .kind = "pluginParam",
                            .plugin_instance_id = std::move(instance_id),
                            .param_id = param_id};
}

// A clip whose messages meet at shared beats, differing a little with `variant`:
// a note-off and a note-on of one pitch at beat 1, a note held across both, a
// linear CC 7 ramp and an exp pitch bend ramp from beat 1 (flat for variant 0).
inline MidiClip crowded_clip(int variant) {
    // The values repeat with the variant, which must not be negative. Variant 5 gives pitch 65, a
    // bend to 8192 + 512 * 5 = 10752 and a second note of 0.5 + 0.25 * 2 = 1 beat. The upper pitch
    // is at most 83 and the bend at most 11776, so nothing is limited by the compiler.
    const auto pitch = static_cast<std::uint8_t>(60 + variant % 12);
    const auto bend_end = static_cast<std::uint16_t>(8192 + 512 * (variant % 8));
    return clip(0.0, 4.0,
                {note(0.0, 1.0, pitch), note(1.0, 0.5 + 0.25 * (variant % 3), pitch),
                 note(0.5, 2.0, static_cast<std::uint8_t>(pitch + 12))},
                {lane(MessageType::Cc, 7, {{0.0, 0}, {2.0, 100}}),
                 lane(MessageType::PitchBend, 0, {{1.0, 8192}, {2.0, bend_end}}, CcCurveKind::Exp)});
}

// An entry of `track_id` holding `clip`, appended to `arrangement`.
inline void add_automation(Arrangement& arrangement, std::string track_id, AutomationClip clip) {
    // Every call appends a fresh entry, so a track with two automation clips has two entries under
    // the same id.
    arrangement.clips_by_track.push_back(
        ArrangementClipsForTrack{.track_id = std::move(track_id), .automation_clips = {std::move(clip)}});
}

// Owns the project while it grows. Automation refers to tracks by id alone, so tracks and
// automation may be added in either order, and tracks keep the order in which they were added.
class ProjectBuilder {
public:
    ProjectBuilder() {
        project_.model.bpm = 120.0F;
        // Has to equal the id of the arrangement created on the next line, or the automation would
        // not count as active.
        project_.model.active_arrangement_id = "arr";
        project_.model.arrangements.push_back(Arrangement{.id = "arr"});
    }

    ProjectBuilder& track(Track track) {
        project_.model.tracks.push_back(std::move(track));
        return *this;
    }
    // Automation on the active arrangement.
    ProjectBuilder& automation_clip(std::string track_id, AutomationClip clip) {
        // The constructor creates this arrangement, so front() is valid, and it stays "arr" when a
        // test appends further arrangements through project().
        add_automation(project_.model.arrangements.front(), std::move(track_id), std::move(clip));
        return *this;
    }

    // Returns a reference into the builder. When the builder is a temporary at the end of a chain,
    // copy the result, as a reference would outlive it.
    [[nodiscard]] const Project& build() const { return project_; }
    // For changes that the chained methods do not offer, such as a second arrangement.
    [[nodiscard]] Project& project() { return project_; }

private:
    Project project_;
};

} // namespace korvanel::playback::testing
