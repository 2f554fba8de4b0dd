// Installing projects into the playback session: which edits rebuild the
// runtime (and raise the project revision), the first install's port
// openings, the end clamp that ends playback as a stop does, the seek of a
// project load and the rebuild for a new engine rate.

#include "session_rig.hpp"

#include "../../playback-compiler/tests/project_builder.hpp"

#include "korvanel/playback/project_install.hpp"
#include "korvanel/playback/transport_command.hpp"

#include "daw/midi/recorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace korvanel::playback {
namespace {

using namespace testing;
using daw::transport::TransportStatus;
using Message = MidiCommand::TransportMessage;

// 16 bars of 4/4: the end is beat 64.
project::Project base_project() {
    // Four MIDI tracks cover the ways an output can be given: a named port, the off value, an
    // empty string and whatever the builder leaves. The instrument track and the audio track come
    // after them.
    ProjectBuilder builder;
    project::MidiTrack out = midi_track("m-out", {clip(0.0, 64.0, {note(0.5, 1.0)})}, 2);
    out.midi_output = "Synth";
    project::MidiTrack off = midi_track("m-off", {});
    off.midi_output = std::string(project::midi_output_off);
    project::MidiTrack empty = midi_track("m-empty", {});
    empty.midi_output = "";
    project::InstrumentTrack keys = instrument_track("keys", {clip(0.0, 64.0, {note(1.0, 0.5, 64)})}, "synth-1");
    // Two effects, so that swapping them is an edit of order alone.
    keys.effects = {plugin("fx-1"), plugin("fx-2")};
    keys.armed = true;
    keys.midi_input = "Keyboard";
    keys.midi_input_channel = 3;
    project::AudioTrack audio = audio_track("a");
    audio.clips.push_back(project::AudioClip{.id = "clip-1"});
    // The order fixes the indexes used below: 0 is "m-out", 4 is "keys" and 5 is "a". The edit
    // cases and the route check address tracks by these numbers, so a track inserted here shifts
    // them.
    builder.track(out).track(off).track(empty).track(midi_track("m-none", {})).track(keys).track(audio);
    builder.automation_clip("keys", automation(target("keys", "gain"), 0.0, 8.0, {point(0.0, 0.5), point(8.0, 1.0)}));
    builder.project().model.length_bars = 16;
    return builder.build();
}

template <typename TrackKind>
TrackKind& track_of(project::Project& project, std::size_t index) {
    // A wrong index or a wrong track kind throws, so a case that no longer fits base_project fails
    // loudly instead of editing some other track.
    return std::get<TrackKind>(project.model.tracks.at(index));
}

// Unlike the session tests' rig this starts with nothing installed, since the first install is
// itself under test. The clock is declared first because the session is built from it.
struct InstallRig {
    std::shared_ptr<ManualMonotonicClock> time = std::make_shared<ManualMonotonicClock>();
    PlaybackSessionState session{time};
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;

    SetProjectOutcome install(project::Project project) {
        return install_project(session, std::move(project), sink, recorder);
    }
    // Gives write access, so a test can place the transport at a beat directly without playing up
    // to it.
    daw::transport::Transport& transport() { return session.transport.transport(); }
};

TEST(ProjectInstall, TheFirstInstallRebuildsAndOpensTheNamedMidiOutputs) {
    InstallRig rig;
    const SetProjectOutcome outcome = rig.install(base_project());

    EXPECT_TRUE(outcome.runtime_rebuilt);
    EXPECT_FALSE(outcome.transport_clamped);
    // One port for four MIDI tracks: off, empty and unset outputs must not be opened as if they
    // were port names.
    EXPECT_EQ(midi_sent<MidiCommand::EnsurePort>(rig.sink.commands),
              (std::vector<MidiCommand::EnsurePort>{{"Synth"}}));
    EXPECT_EQ(rig.session.project_revision, 1U);
    ASSERT_EQ(intents_of<audio_intent::AdvanceMidiEpoch>(rig.session), 1U);
    EXPECT_EQ(rig.transport().end_beats, 64.0);
    // One route per MIDI or instrument track, in document order.
    ASSERT_EQ(outcome.input_routes.size(), 5U);
    // Index 4 because the four MIDI tracks come first. The audio track has no route, which makes
    // five routes from six tracks.
    EXPECT_EQ(outcome.input_routes[4], (MidiInputRoute{"keys", true, "Keyboard", 3}));
    // The instruments and automation were compiled.
    EXPECT_EQ(rig.session.runtime.instrument_runtime.instrument_sources().size(), 1U);
    EXPECT_EQ(rig.session.runtime.automation_scheduler.targets().size(), 1U);
}

// One edit to a fresh base project, and whether installing the result must rebuild the runtime.
struct EditCase {
    const char* name;
    std::function<void(project::Project&)> edit;
    bool rebuilds;
};

TEST(ProjectInstall, OnlyEditsPlaybackDependsOnRebuildTheRuntime) {
    // The line is not drawn at what can be heard. A MIDI note's id or a clip's name leaves the
    // runtime alone, while an automation clip's name and the order of tracks rebuild it; an audio
    // track's mute does not, but its solo does. The bpm case moves by the smallest step a float
    // allows, so tempo is compared exactly, without a tolerance.
    const std::vector<EditCase> cases = {
        {"the same project", [](project::Project&) {}, false},
        {"a track name", [](project::Project& p) { track_of<project::MidiTrack>(p, 0).name = "Lead"; }, false},
        {"a colour", [](project::Project& p) { track_of<project::InstrumentTrack>(p, 4).color = "#ff0000"; }, false},
        {"an audio clip", [](project::Project& p) { track_of<project::AudioTrack>(p, 5).clips.clear(); }, false},
        {"a mixer gain", [](project::Project& p) { track_of<project::InstrumentTrack>(p, 4).gain_db = -6.0F; }, false},
        {"an audio mute", [](project::Project& p) { track_of<project::AudioTrack>(p, 5).mute = true; }, false},
        {"a plug-in state",
         [](project::Project& p) { track_of<project::InstrumentTrack>(p, 4).effects[0].state_base64 = "AAAA"; }, false},
        {"the project name", [](project::Project& p) { p.model.name = "Other"; }, false},
        {"bpm by one step", [](project::Project& p) { p.model.bpm = std::nextafter(120.0F, 121.0F); }, true},
        {"a note id", [](project::Project& p) { track_of<project::MidiTrack>(p, 0).clips[0].notes[0].id = "x"; }, false},
        {"a clip name", [](project::Project& p) { track_of<project::InstrumentTrack>(p, 4).clips[0].name = "A"; }, false},
        {"a note", [](project::Project& p) { track_of<project::MidiTrack>(p, 0).clips[0].notes[0].pitch = 61; }, true},
        {"a note's velocity",
         [](project::Project& p) { track_of<project::InstrumentTrack>(p, 4).clips[0].notes[0].velocity = 1; }, true},
        {"a note's length",
         [](project::Project& p) { track_of<project::MidiTrack>(p, 0).clips[0].notes[0].length_beats = 2.0; }, true},
        {"a clip moved", [](project::Project& p) { track_of<project::MidiTrack>(p, 0).clips[0].start_beat = 4.0; }, true},
        {"rendered notes",
         [](project::Project& p) { track_of<project::MidiTrack>(p, 0).clips[0].rendered_notes = {{note(2.0, 1.0)}}; },
         true},
        {"a controller lane",
         [](project::Project& p) {
             // One controller lane with a single point is enough to change what the instrument is
             // sent.
             track_of<project::InstrumentTrack>(p, 4).clips[0].cc_lanes.push_back(
                 lane(project::MessageType::Cc, 1, {{0.0, 10}}));
         },
         true},
        {"midiChannel", [](project::Project& p) { track_of<project::MidiTrack>(p, 0).midi_channel = 3; }, true},
        {"mute", [](project::Project& p) { track_of<project::MidiTrack>(p, 0).mute = true; }, true},
        {"solo", [](project::Project& p) { track_of<project::InstrumentTrack>(p, 4).solo = true; }, true},
        {"midiOutput", [](project::Project& p) { track_of<project::MidiTrack>(p, 0).midi_output = "Other"; }, true},
        {"effect order",
         [](project::Project& p) {
             auto& effects = track_of<project::InstrumentTrack>(p, 4).effects;
             std::swap(effects[0], effects[1]);
         },
         true},
        {"the instrument slot",
         [](project::Project& p) { track_of<project::InstrumentTrack>(p, 4).instrument.reset(); }, true},
        {"activeArrangementId", [](project::Project& p) { p.model.active_arrangement_id = "other"; }, true},
        {"an audio-track solo", [](project::Project& p) { track_of<project::AudioTrack>(p, 5).solo = true; }, true},
        {"an automation point",
         [](project::Project& p) {
             // The second point of the automation on "keys", at beat 8, goes from 1.0 to 0.25.
             p.model.arrangements[0].clips_by_track[0].automation_clips[0].points[1].value = 0.25;
         },
         true},
        {"lengthBars", [](project::Project& p) { p.model.length_bars = 17; }, true},
        {"a tempo point", [](project::Project& p) { p.model.tempo_map = {{0.0, 120.0}, {8.0, 90.0}}; }, true},
        {"the time signature", [](project::Project& p) { p.model.time_signature = {3, 4}; }, true},
        {"a track added", [](project::Project& p) { p.model.tracks.push_back(audio_track("a2")); }, true},
        {"a time signature point", [](project::Project& p) { p.model.time_signature_map = {{0, 3, 4}}; }, true},
        {"an automation clip's name",
         [](project::Project& p) { p.model.arrangements[0].clips_by_track[0].automation_clips[0].name = "Fade"; }, true},
        {"the tracks' order",
         [](project::Project& p) { std::swap(p.model.tracks[1], p.model.tracks[2]); }, true},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRig rig;
        (void)rig.install(base_project());
        // Takes away the epoch intent of the first install, so the count below belongs to the
        // second.
        take_pending(rig.session, rig.sink);
        // Built anew rather than copied from the session, so the unedited case shows that equal
        // content suffices and the object need not be the same.
        project::Project edited = base_project();
        c.edit(edited);

        const SetProjectOutcome outcome = rig.install(std::move(edited));

        EXPECT_EQ(outcome.runtime_rebuilt, c.rebuilds);
        // The first install raised the revision to 1. A second one without a rebuild leaves it
        // there, so whoever watches the revision sees no change for a rename.
        EXPECT_EQ(rig.session.project_revision, c.rebuilds ? 2U : 1U);
        EXPECT_EQ(intents_of<audio_intent::AdvanceMidiEpoch>(rig.session), c.rebuilds ? 1U : 0U);
        // Installs, with or without a rebuild, do not count as transport operations.
        EXPECT_EQ(rig.session.transport_revision, 0U);
    }
}

TEST(ProjectInstall, TheInstalledProjectIsSharedNotCopied) {
    InstallRig rig;
    (void)rig.install(base_project());
    // Stands for a reader that keeps the document across a change. It shares ownership, so the
    // document stays alive and unchanged even after the session has moved on.
    const std::shared_ptr<const project::Project> held = rig.session.project;
    // A bpm change installs a changed copy; the holder keeps what it took.
    rig.session.set_bpm(rig.sink, rig.recorder, 90.0F);
    EXPECT_EQ(held->model.bpm, 120.0F);
    EXPECT_EQ(rig.session.project->model.bpm, 90.0F);
    // The pointers differ, so the change was made in a new document and not in the one being read.
    EXPECT_NE(held, rig.session.project);
}

// Freeing a large document is slow: each replaced one, by an install or a bpm
// change, is handed over whole rather than freed on the worker.
TEST(ProjectInstall, ReplacedDocumentsGoToTheReleaseInsteadOfBeingFreedInPlace) {
    InstallRig rig;
    std::vector<std::shared_ptr<const project::Project>> released;
    // Moves the reference on and keeps no other, so the counts at the end show whether the session
    // still holds one.
    rig.session.release_replaced_project = [&](std::shared_ptr<const project::Project> replaced) {
        released.push_back(std::move(replaced));
    };
    (void)rig.install(base_project());
    EXPECT_TRUE(released.empty()); // nothing was replaced
    // A raw pointer on purpose: a shared one would add a reference and spoil the use counts
    // checked below.
    const project::Project* first = rig.session.project.get();
    const SetProjectOutcome unchanged = rig.install(base_project());
    // No rebuild, yet the document is still replaced: the new one takes its place because parts
    // that playback ignores may differ.
    EXPECT_FALSE(unchanged.runtime_rebuilt);
    const project::Project* second = rig.session.project.get();
    rig.session.set_bpm(rig.sink, rig.recorder, 90.0F);

    ASSERT_EQ(released.size(), 2U);
    // Released in the order they were replaced, first by the second install and then by the tempo
    // change.
    EXPECT_EQ(released[0].get(), first);
    EXPECT_EQ(released[1].get(), second);
    // The release holds the only reference left: nothing else frees them.
    EXPECT_EQ(released[0].use_count(), 1);
    EXPECT_EQ(released[1].use_count(), 1);
    EXPECT_EQ(rig.session.project->model.bpm, 90.0F);
}

TEST(ProjectInstall, ShorteningBelowThePositionWhilePlayingEndsPlaybackAsAStopDoes) {
    struct Case {
        const char* name;
        double marker;
        double expected_position;
    };
    // The marker above the new end is cut to it; one below it is where playback returns.
    for (const Case& c : {Case{"marker beyond the end", 40.0, 32.0}, Case{"marker inside", 4.0, 4.0}}) {
        SCOPED_TRACE(c.name);
        InstallRig rig;
        (void)rig.install(base_project());
        rig.session.seek(rig.sink, rig.recorder, c.marker);
        (void)rig.session.play(rig.sink);
        // Set by hand in place of playing up to it. The manual clock stands still, so settling
        // adds nothing, and beat 40 lies inside the old end of 64 but past the new one.
        rig.transport().position_beats = 40.0;
        rig.recorder.note_on("Keyboard", 0, 60, 100, {"keys"}, 39.0);
        // Clears the seek's and the play's messages. The seek panics as well, so the count of one
        // below would otherwise be wrong.
        take_pending(rig.session, rig.sink);
        const std::uint64_t transport_revision = rig.session.transport_revision;
        project::Project shorter = base_project();
        shorter.model.length_bars = 8; // ends at beat 32

        const SetProjectOutcome outcome = rig.install(std::move(shorter));

        EXPECT_TRUE(outcome.transport_clamped);
        EXPECT_EQ(rig.session.status, TransportStatus::Stopped);
        EXPECT_EQ(rig.transport().position_beats, c.expected_position);
        EXPECT_LE(rig.transport().return_position_beats, 32.0);
        EXPECT_EQ(intents_of<audio_intent::Stop>(rig.session), 1U);
        // Exactly one panic: ending playback and moving the transport are one event here and must
        // not silence the outputs twice.
        EXPECT_EQ(midi_sent<MidiCommand::PanicAll>(rig.sink.commands).size(), 1U);
        EXPECT_EQ(sync_messages(rig.sink.commands),
                  (std::vector<MidiCommand>{sync(Message::stop), MidiCommand{MidiCommand::ResetClock{}}}));
        // The key pressed at beat 39 is forgotten, as with the other ways playback ends.
        EXPECT_EQ(rig.recorder.held_count(), 0U);
        // The install ended playback, but no transport operation was asked for, so this revision
        // stays put, as it does when a tick reaches the end.
        EXPECT_EQ(rig.session.transport_revision, transport_revision);
    }
}

TEST(ProjectInstall, ShorteningBelowAStoppedMarkerPanicsWithoutStopping) {
    InstallRig rig;
    (void)rig.install(base_project());
    // The seek sets marker and position together, so both stand at 40 when the end drops to 32,
    // and both have to be brought back.
    rig.session.seek(rig.sink, rig.recorder, 40.0);
    take_pending(rig.session, rig.sink);
    project::Project shorter = base_project();
    shorter.model.length_bars = 8;

    const SetProjectOutcome outcome = rig.install(std::move(shorter));

    EXPECT_TRUE(outcome.transport_clamped);
    EXPECT_EQ(rig.transport().return_position_beats, 32.0);
    EXPECT_EQ(rig.transport().position_beats, 32.0);
    EXPECT_EQ(midi_sent<MidiCommand::PanicAll>(rig.sink.commands).size(), 1U);
}

TEST(ProjectInstall, AProjectWithinTheEndIsNotClamped) {
    InstallRig rig;
    (void)rig.install(base_project());
    rig.session.seek(rig.sink, rig.recorder, 20.0);
    take_pending(rig.session, rig.sink);
    // An equal project ends at 64 again. Beat 20 is within it, so the position is kept and there
    // is no reason to silence anything.
    const SetProjectOutcome outcome = rig.install(base_project());
    EXPECT_FALSE(outcome.transport_clamped);
    EXPECT_EQ(rig.transport().position_beats, 20.0);
    EXPECT_TRUE(midi_sent<MidiCommand::PanicAll>(rig.sink.commands).empty());
}

TEST(ProjectInstall, TheSeekAfterALoadMovesMarkerAndPositionIntoTheProject) {
    InstallRig rig;
    (void)rig.install(base_project());
    take_pending(rig.session, rig.sink);
    // The target of 100 lies past the end at 64, so the seek limits it as an ordinary one does.
    seek_after_project_install(rig.session, rig.sink, rig.recorder, 100.0);
    EXPECT_EQ(rig.transport().position_beats, 64.0);
    EXPECT_EQ(rig.transport().return_position_beats, 64.0);
    EXPECT_EQ(intents_of<audio_intent::Seek>(rig.session), 1U);
    EXPECT_EQ(midi_sent<MidiCommand::SongPosition>(rig.sink.commands).size(), 1U);
    // The load's install did not count, the seek after it did.
    EXPECT_EQ(rig.session.transport_revision, 1U);
}

TEST(ProjectInstall, TheRuntimeIsRebuiltForANewRateOnlyOnceAProjectIsInstalled) {
    InstallRig rig;
    // With no project there is nothing to compile for the new rate, so the call reports false and
    // queues nothing for the audio thread.
    EXPECT_FALSE(rig.session.rebuild_runtime_for_sample_rate(44100));
    EXPECT_TRUE(rig.session.runtime.audio_intents.empty());

    (void)rig.install(base_project());
    take_pending(rig.session, rig.sink);
    // Event times are stored as samples, so a new rate makes them wrong even though the document
    // is the same: beat 1 at 120 bpm is sample 24000 at 48000 but 22050 at 44100.
    EXPECT_TRUE(rig.session.rebuild_runtime_for_sample_rate(44100));
    ASSERT_EQ(rig.session.runtime.audio_intents.size(), 1U);
    EXPECT_EQ(std::get<audio_intent::AdvanceMidiEpoch>(rig.session.runtime.audio_intents[0]).epoch, 1U);
    // The project revision speaks of the document, which did not change, so it stays at 1 through
    // a rebuild for the rate.
    EXPECT_EQ(rig.session.project_revision, 1U);
}

// A document is hashed where it is received, so the worker's install compares
// digests and walks no notes: the commands carry their project's digest, and
// the install decides by the digest it is handed.
TEST(ProjectInstall, DocumentsAreComparedByTheDigestsTheyWereReceivedWith) {
    const project::Project project = base_project();
    const ProjectPlaybackDigest digest = playback_digest(project);
    EXPECT_EQ(transport_command::SetProject{project}.digest, digest);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((transport_command::LoadProjectAndSeek{project, 4.0}.digest), digest);
    EXPECT_FALSE(project_install::requires_rebuild(&project, digest, project, digest));
    // With nothing installed there is no earlier digest to match, so a rebuild is required.
    EXPECT_TRUE(project_install::requires_rebuild(nullptr, {}, project, digest));

    InstallRig rig;
    (void)install_project(rig.session, project, digest, rig.sink, rig.recorder);
    EXPECT_FALSE(install_project(rig.session, project, digest, rig.sink, rig.recorder).runtime_rebuilt);
    ProjectPlaybackDigest claimed = digest;
    // Flips one bit of the first track's digest and leaves the project as it was. The rebuild that
    // follows can come from the digest alone, which shows that the install believes what it is
    // handed and does not hash again.
    claimed.tracks[0].low ^= 1;
    EXPECT_TRUE(install_project(rig.session, project, claimed, rig.sink, rig.recorder).runtime_rebuilt);
}

} // namespace
} // namespace korvanel::playback
