// The hardware-MIDI side of playback: the effects of each transport advance on
// the sequencer, the initial programs of MIDI tracks (solo and mute), program
// changes and the note audition of MIDI and instrument tracks.

#include "session_rig.hpp"

#include "../../playback-compiler/tests/project_builder.hpp"

#include "korvanel/playback/midi_audition.hpp"
#include "korvanel/playback/playback_effects.hpp"

#include "daw/core/stable_hash.hpp"

#include <gtest/gtest.h>

namespace korvanel::playback {
namespace {

using namespace testing;
using daw::audio_api::TimedMidiEvent;
using daw::scheduler::testing::RecordingMidiCommandSink;
namespace transport = daw::transport;

// Works on its own copy of the track. The tests pass three kinds of output: none or an empty
// string leaves the port open, a name selects that port, and midi_output_off silences the track.
project::MidiTrack with_output(project::MidiTrack track, std::optional<std::string> output) {
    track.midi_output = std::move(output);
    return track;
}

// Builds a track on channel 3 with bank LSB 9 and program 12. The other half of the bank stays
// unset, so the expected program change carries nullopt there.
project::MidiTrack programmed(std::string id, bool solo, bool mute, bool enabled = true) {
    project::MidiTrack track = midi_track(std::move(id), {}, 3);
    track.initial_program = project::InitialProgram{.enabled = enabled, .bank_lsb = 9, .program = 12};
    track.solo = solo;
    track.mute = mute;
    return track;
}

TEST(InitialPrograms, OnlyEligibleMidiTracksInDocumentOrder) {
    struct Case {
        const char* name;
        std::vector<project::Track> tracks;
        std::vector<std::string> sent;
    };
    project::InstrumentTrack soloed_instrument = instrument_track("inst", {});
    soloed_instrument.solo = true;
    // Solo is judged among MIDI tracks only, and before mute: in the "soloed but muted" case track
    // b still silences track a, although b itself sends nothing.
    const std::vector<Case> cases = {
        {"all eligible", {programmed("a", false, false), programmed("b", false, false)}, {"a", "b"}},
        {"one soloed", {programmed("a", false, false), programmed("b", true, false)}, {"b"}},
        {"soloed but muted", {programmed("a", false, false), programmed("b", true, true)}, {}},
        {"muted", {programmed("a", false, true), programmed("b", false, false)}, {"b"}},
        {"disabled", {programmed("a", false, false, false)}, {}},
        {"no program", {midi_track("a", {})}, {}},
        {"a soloed instrument does not count", {programmed("a", false, false), soloed_instrument}, {"a"}},
        {"output off", {with_output(programmed("a", false, false), std::string(project::midi_output_off))}, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectBuilder builder;
        for (const project::Track& track : c.tracks) builder.track(track);
        RecordingMidiCommandSink sink;
        EXPECT_EQ(effects::send_initial_programs(builder.build(), sink), c.sent);
        // A track whose output is off still counts as eligible and its id is returned, but no
        // command reaches the sink. The returned list is therefore not a count of messages sent.
        const bool off = std::string_view(c.name) == "output off";
        EXPECT_EQ(midi_sent<MidiCommand::ProgramChange>(sink.commands).size(), off ? 0u : c.sent.size());
    }
}

TEST(InitialPrograms, WithOneMidiTrackSoloedOnlyItPlaysItsProgram) {
    PlaybackSessionState session;
    ProjectBuilder builder;
    builder.track(programmed("a", false, false)).track(programmed("b", true, false));
    install(session, builder.build(), 8.0);
    RecordingMidiCommandSink sink;
    const auto sent = session.play(sink);
    // Stops here if play returned no programs, because the next line dereferences the result.
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->track_ids, std::vector<std::string>{"b"});
    // Reads as channel 3, program 12, the unset bank half, bank LSB 9 and no named port.
    EXPECT_EQ(midi_sent<MidiCommand::ProgramChange>(sink.commands),
              (std::vector<MidiCommand::ProgramChange>{{3, 12, std::nullopt, 9, std::nullopt}}));
}

TEST(TrackProgram, GoesToTheTrackPort) {
    struct Case {
        std::optional<std::string> output;
        // The outer optional says whether a command is sent at all, the inner one which port it
        // names. An inner nullopt is a command without a named port.
        std::optional<std::optional<std::string>> port; // none: nothing sent
    };
    const Case cases[] = {
        {std::nullopt, std::optional<std::string>{}},
        {std::string(), std::optional<std::string>{}},
        {std::string("Synth"), std::optional<std::string>{"Synth"}},
        {std::string(project::midi_output_off), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.value_or("<none>"));
        RecordingMidiCommandSink sink;
        // The bank pair 1, 2 comes before program 3 in this call, but the command below holds the
        // program directly after the channel.
        effects::send_track_program(with_output(midi_track("m", {}, 4), c.output), 1, 2, 3, sink);
        if (!c.port) {
            EXPECT_TRUE(sink.commands.empty());
            continue;
        }
        // One dereference removes only the outer optional, so an unnamed port is still compared as
        // nullopt.
        EXPECT_EQ(sink.commands,
                  (std::vector<MidiCommand>{MidiCommand{MidiCommand::ProgramChange{4, 3, 1, 2, *c.port}}}));
    }
}

// A sequencer over one MIDI track: notes 60 at 0 ... 1, 62 at 1.5 ... 3.5, 64 at 3 ... 3.5.
struct SequencerRig {
    daw::scheduler::midi_scheduler::Sequencer sequencer;
    RecordingMidiCommandSink sink;
    SequencerRig() {
        ProjectBuilder builder;
        builder.track(midi_track("m", {clip(0.0, 4.0, {note(0.0, 1.0, 60), note(1.5, 2.0, 62), note(3.0, 0.5, 64)})}));
        project::Project project = builder.build();
        sequencer.rebuild_from_events(PlaybackCompiler::compile_runtime_snapshot(project, 48000).sequencer_events,
                                      0.0);
    }
    // The (status, key) pairs of the notes sent: note-on 0x90, note-off 0x80 (or a note-on of velocity 0).
    std::vector<std::pair<bool, std::uint8_t>> notes() const {
        std::vector<std::pair<bool, std::uint8_t>> found;
        for (const auto& send : midi_sent<MidiCommand::Send>(sink.commands)) {
            // The mask removes the channel from the low four bits of the status byte. A note-on
            // with velocity 0 means note-off in MIDI, so it must not count as a strike.
            const bool on = (send.bytes[0] & 0xF0) == 0x90 && send.bytes[2] != 0;
            found.emplace_back(on, send.bytes[1]);
        }
        return found;
    }
};

TEST(AdvanceEffects, EachOutcomeOfASettle) {
    using Notes = std::vector<std::pair<bool, std::uint8_t>>;
    {
        SequencerRig rig;
        effects::apply_advance_effects(transport::TransportIdle{}, rig.sequencer, rig.sink);
        EXPECT_TRUE(rig.sink.commands.empty());
    }
    {
        SequencerRig rig;
        // An advance covers events before its target but not at it. Leaving 1.5 out lets the next
        // advance play that event without striking it twice.
        effects::apply_advance_effects(transport::TransportAdvanced{1.5}, rig.sequencer, rig.sink);
        EXPECT_EQ(rig.notes(), (Notes{{true, 60}, {false, 60}})); // 62 at 1.5 is not due yet
    }
    {
        // The end: everything up to and at it, then a panic.
        SequencerRig rig;
        // Unlike an advance, reaching the end includes the events at the end itself, so note 62 at
        // 1.5 is struck.
        effects::apply_advance_effects(transport::TransportReachedEnd{1.5, 0.0}, rig.sequencer, rig.sink);
        EXPECT_EQ(rig.notes(), (Notes{{true, 60}, {false, 60}, {true, 62}}));
        ASSERT_FALSE(rig.sink.commands.empty());
        // The panic has to come last: note 62 was struck just before and its own note-off at 3.5
        // is never reached.
        EXPECT_EQ(rig.sink.commands.back(), MidiCommand{MidiCommand::PanicAll{}});
    }
    {
        // A wrap from 3.25 past the loop end 3.5 to 1.75 in a loop 1 ... 3.5:
        // 62 is held across the loop start's wrapped range and keeps ringing.
        SequencerRig rig;
        // Brings notes 62 and 64 into the sounding state: they start at 1.5 and 3, and both would
        // end at 3.5.
        effects::apply_advance_effects(transport::TransportAdvanced{3.25}, rig.sequencer, rig.sink);
        // Clears the first advance from the record, so that the note 62 strike found below can
        // only come from the wrap.
        rig.sink.commands.clear();
        effects::apply_advance_effects(transport::TransportLooped{3.5, 0.5, 1.0, 1.75}, rig.sequencer, rig.sink);
        const Notes sent = rig.notes();
        // Note 64 ends exactly at the loop end, so its note-off must go out with the wrap or it
        // would hang into the next pass.
        EXPECT_TRUE(std::ranges::find(sent, std::pair{false, std::uint8_t{64}}) != sent.end());
        EXPECT_TRUE(std::ranges::find(sent, std::pair{true, std::uint8_t{62}}) != sent.end()); // struck again at 1.5
    }
}

// A MIDI track "m" on channel 5 to "Synth", an instrument track "i" and one without an instrument.
std::vector<project::Track> audition_tracks(std::optional<std::string> output = std::string("Synth")) {
    project::InstrumentTrack bare = instrument_track("bare", {});
    // Without an instrument there is no node to address, so an audition on this track has nothing
    // to play.
    bare.instrument.reset();
    return {with_output(midi_track("m", {}, 5), std::move(output)), instrument_track("i", {}, "synth-i"), bare};
}

TEST(MidiAudition, MidiTrackNotesGoToItsPort) {
    RecordingMidiCommandSink sink;
    // Nothing is returned for a MIDI track because the note goes straight to the sink. A returned
    // event would be one for the caller to pass on to the engine.
    EXPECT_FALSE(midi_audition::play_note(audition_tracks(), "m", 60, 100, sink).has_value());
    EXPECT_FALSE(midi_audition::play_note(audition_tracks(), "m", 61, 200, sink).has_value());
    EXPECT_FALSE(midi_audition::stop_note(audition_tracks(), "m", 60, sink).has_value());
    // Status 0x95 is note-on 0x90 plus channel 5. Stopping a note sends the same status with
    // velocity 0 rather than a separate note-off status.
    const std::vector<MidiCommand> expected = {
        MidiCommand{MidiCommand::Send{"Synth", {0x95, 60, 100}, 3}},
        MidiCommand{MidiCommand::Send{"Synth", {0x95, 61, 127}, 3}}, // velocity above 127 plays as 127
        MidiCommand{MidiCommand::Send{"Synth", {0x95, 60, 0}, 3}},
    };
    EXPECT_EQ(sink.commands, expected);

    RecordingMidiCommandSink everywhere;
    (void)midi_audition::play_note(audition_tracks(std::nullopt), "m", 60, 1, everywhere);
    EXPECT_EQ(everywhere.commands,
              (std::vector<MidiCommand>{MidiCommand{MidiCommand::Send{std::nullopt, {0x95, 60, 1}, 3}}}));
}

TEST(MidiAudition, InstrumentTrackNotesBecomeLiveEvents) {
    RecordingMidiCommandSink sink;
    // The live event is addressed by the hash of the instrument id "synth-i", not by the track id
    // "i".
    const daw::core::AudioSourceId node{daw::core::stable_hash_u64("synth-i")};
    EXPECT_EQ(midi_audition::play_note(audition_tracks(), "i", 64, 90, sink),
              (LiveInstrumentEvent{node, TimedMidiEvent::note_on(0, 64, 90, 0)}));
    // Velocity is limited to 127 on this path too, so 255 plays as the loudest note.
    EXPECT_EQ(midi_audition::play_note(audition_tracks(), "i", 64, 255, sink),
              (LiveInstrumentEvent{node, TimedMidiEvent::note_on(0, 64, 127, 0)}));
    EXPECT_EQ(midi_audition::stop_note(audition_tracks(), "i", 64, sink),
              (LiveInstrumentEvent{node, TimedMidiEvent::note_off(0, 64, 0, 0)}));
    // Instrument notes leave only through the return value, so nothing may appear on the hardware
    // side.
    EXPECT_TRUE(sink.commands.empty());
}

TEST(MidiAudition, NothingToPlay) {
    struct Case {
        const char* name;
        std::vector<project::Track> tracks;
        const char* track;
        std::uint8_t pitch;
    };
    // Pitch is refused rather than limited like velocity, since a limited pitch would sound a
    // different key. 128 is the first value outside the range.
    const std::vector<Case> cases = {
        {"output off", audition_tracks(std::string(project::midi_output_off)), "m", 60},
        {"no instrument", audition_tracks(), "bare", 60},
        {"unknown track", audition_tracks(), "nobody", 60},
        {"audio track", {audio_track("a")}, "a", 60},
        // A data byte above 127 would be a status byte on the wire, and another key on the instrument.
        {"pitch above 127 on MIDI", audition_tracks(), "m", 200},
        {"pitch above 127 on an instrument", audition_tracks(), "i", 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMidiCommandSink sink;
        EXPECT_FALSE(midi_audition::play_note(c.tracks, c.track, c.pitch, 100, sink).has_value());
        // Stopping is checked as well: a note that was refused must not produce a stray note-off.
        EXPECT_FALSE(midi_audition::stop_note(c.tracks, c.track, c.pitch, sink).has_value());
        EXPECT_TRUE(sink.commands.empty());
    }
}

TEST(MidiAudition, TheFirstTrackOfAnIdCounts) {
    std::vector<project::Track> tracks = audition_tracks();
    // The second "m" differs in channel and port, so choosing it would show up as status 0x99 on
    // "Other".
    tracks.push_back(with_output(midi_track("m", {}, 9), std::string("Other")));
    RecordingMidiCommandSink sink;
    (void)midi_audition::play_note(tracks, "m", 60, 100, sink);
    EXPECT_EQ(sink.commands,
              (std::vector<MidiCommand>{MidiCommand{MidiCommand::Send{"Synth", {0x95, 60, 100}, 3}}}));
}

} // namespace
} // namespace korvanel::playback
