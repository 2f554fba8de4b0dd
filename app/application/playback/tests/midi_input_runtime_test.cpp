// MIDI input: which ports are kept open, which tracks a message feeds, and
// what playing it through does (MIDI thru, live play on instruments, recorded
// notes and controllers while recording).

#include "event_recorder.hpp"
#include "session_rig.hpp"

#include "../../playback-compiler/tests/project_builder.hpp"

#include "korvanel/playback/midi_input_runtime.hpp"
#include "korvanel/playback/playback_session_coordinator.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/midi/recorder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvanel::playback {
namespace {

using namespace testing;
namespace tc = transport_command;
using daw::midi::ChannelVoice;
using daw::midi::MidiMessage;
using Kind = daw::midi::ChannelVoice::Kind;

// Records which ports are open; ports named in `failing` cannot be opened.
struct FakePorts {
    // Keeps each successful opening, even after the port is closed. A multiset is needed so that
    // opening the same port twice shows up as a duplicate.
    std::multiset<std::string> opened;
    // Follows the lifetime of the connections: the opener inserts a name and the connection's
    // destructor removes it.
    std::set<std::string> open_now;
    std::set<std::string> failing;

    MidiInputOpener opener() {
        // The callback and the connections it returns refer back to this object, so it must
        // outlive the runtime. The tests declare the ports before the runtime, which destroys them
        // in the right order.
        return [this](const std::string& port) -> std::expected<std::unique_ptr<MidiInputConnection>, std::string> {
            // A refused port returns before anything is recorded, so it appears neither among the
            // opened ports nor among the open ones.
            if (failing.contains(port)) return std::unexpected("input port not found: " + port);
            opened.insert(port);
            open_now.insert(port);
            return std::make_unique<Connection>(*this, port);
        };
    }

    struct Connection final : MidiInputConnection {
        Connection(FakePorts& ports, std::string port) : ports(ports), port(std::move(port)) {}
        // Destroying the connection is what closes the port; there is no separate close call for a
        // test to check.
        ~Connection() override { ports.open_now.erase(port); }
        FakePorts& ports;
        std::string port;
    };
};

// The value is 16 bits wide because a pitch bend goes up to 16383, while the other kinds here stay
// within 7 bits.
MidiMessage voice(Kind kind, std::uint8_t data1, std::uint16_t value, std::uint8_t channel = 0) {
    return MidiMessage{MidiMessage::Voice{channel, ChannelVoice{kind, data1, value}}};
}

TEST(ProjectMidiInputRuntime, OpensTheRolePortsOnceAndClosesThoseNoLongerWanted) {
    FakePorts ports;
    ProjectMidiInputRuntime runtime(ports.opener());
    runtime.set_port_roles({"Control"}, {"Keys", "Pads"});
    // The same ports in another order are no change. Reopening them would leave six entries
    // instead of three.
    runtime.set_port_roles({"Control"}, {"Pads", "Keys"});
    EXPECT_EQ(ports.opened, (std::multiset<std::string>{"Control", "Keys", "Pads"}));

    // "Control" loses its role and "Pads" is no longer listed, so both connections are destroyed
    // while "Keys" stays open.
    runtime.set_port_roles({}, {"Keys"});
    EXPECT_EQ(ports.open_now, (std::set<std::string>{"Keys"}));
}

TEST(ProjectMidiInputRuntime, TrackInputsOpenTheirPortsAndChangedRoutesForgetHeldNotes) {
    FakePorts ports;
    ProjectMidiInputRuntime runtime(ports.opener());
    daw::midi::Recorder recorder;
    ProjectBuilder builder;
    project::MidiTrack named = midi_track("m", {});
    named.midi_input = "Pad";
    project::MidiTrack all = midi_track("m-all", {});
    // A track on all inputs names no port of its own, so it gives the runtime nothing to open;
    // only "Pad" is expected below.
    all.midi_input = std::string(project::midi_input_all);
    project::InstrumentTrack empty = instrument_track("i", {});
    empty.midi_input = "";
    const project::Project project = builder.track(named).track(all).track(empty).build();
    const auto routes = midi_input_routes(project.model.tracks);

    // A note is held before the first reconcile. Those routes are new to the runtime, so the note
    // is dropped, since its end might no longer reach the tracks it began on.
    recorder.note_on("Pad", 0, 60, 100, {"m"}, 0.0);
    runtime.reconcile(routes, &project, recorder);
    EXPECT_EQ(ports.open_now, (std::set<std::string>{"Pad"})); // opened without a role
    EXPECT_EQ(recorder.held_count(), 0U);

    recorder.note_on("Pad", 0, 60, 100, {"m"}, 0.0);
    runtime.reconcile(routes, &project, recorder);
    EXPECT_EQ(recorder.held_count(), 1U); // the same routes change nothing
    EXPECT_EQ(ports.opened.size(), 1U);
}

TEST(ProjectMidiInputRuntime, APortThatCannotBeOpenedIsReportedAndTriedAgain) {
    FakePorts ports;
    ports.failing = {"Gone"};
    ProjectMidiInputRuntime runtime(ports.opener());
    ::testing::internal::CaptureStderr();
    runtime.set_port_roles({}, {"Gone"});
    // The runtime adds the prefix and the line end; the text between them is the opener's own
    // error, so a failure can be traced to its port.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[midi] open input failed: input port not found: Gone\n");
    EXPECT_FALSE(runtime.is_open("Gone"));

    ports.failing.clear();
    // The wanted ports are remembered although opening failed, so a plain sync tries again without
    // the roles being set anew.
    runtime.sync_connections();
    EXPECT_TRUE(runtime.is_open("Gone"));
}

// A MIDI track on every track-role port, an instrument track on "Keys"
// channel 3 and an audio track.
project::Project input_project() {
    ProjectBuilder builder;
    // Channel 5 is the zero-based number on the wire: a note-on sent from this track has the
    // status byte 0x90 + 5 = 0x95.
    project::MidiTrack midi = midi_track("m", {}, 5);
    midi.midi_input = std::string(project::midi_input_all);
    midi.midi_output = "Synth";
    midi.armed = true;
    project::InstrumentTrack keys = instrument_track("i", {}, "synth-1");
    keys.midi_input = "Keys";
    keys.midi_input_channel = 3;
    keys.armed = true;
    builder.track(midi).track(keys).track(audio_track("a"));
    builder.project().model.length_bars = 16;
    return builder.build();
}

TEST(DecideIncomingMidi, MatchesTracksByPortChannelAndSelection) {
    const project::Project project = input_project();
    const daw::midi::PortNameSet track_ports{"Keys", "Pads"};
    struct Case {
        const char* name;
        std::string port;
        std::uint8_t channel;
        std::optional<daw::midi::AutoInputState> auto_input;
        // An empty list stands for no decision at all, not for a decision that names no tracks;
        // the loop below checks the two differently.
        std::vector<std::string> armed;
    };
    // The MIDI track takes any channel from either track-role port, while the instrument needs
    // both "Keys" and channel 3. "Control" reaches neither, because listening to all inputs covers
    // only ports with the track role. Automatic input replaces the tracks' own settings: with "i"
    // selected, "m" gets nothing although it is armed.
    const std::vector<Case> cases = {
        {"a track-role port on the instrument's channel", "Keys", 3, std::nullopt, {"m", "i"}},
        {"another channel", "Keys", 4, std::nullopt, {"m"}},
        {"the other track-role port", "Pads", 3, std::nullopt, {"m"}},
        {"a port without the track role", "Control", 3, std::nullopt, {}},
        {"automatic input without a selection", "Keys", 3, daw::midi::AutoInputState{std::nullopt, true}, {}},
        {"automatic input on the instrument", "Keys", 3, daw::midi::AutoInputState{"i", true}, {"i"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision =
            decide_incoming_midi(project, c.port, voice(Kind::note_on, 60, 100, c.channel), track_ports, c.auto_input);
        if (c.armed.empty()) {
            EXPECT_FALSE(decision.has_value());
            continue;
        }
        ASSERT_TRUE(decision.has_value());
        EXPECT_EQ(decision->armed_track_ids, c.armed);
    }
    // A message that is not a channel voice message, here the MIDI timing clock 0xF8, feeds no
    // track even on a matching port.
    EXPECT_FALSE(decide_incoming_midi(project, "Keys", MidiMessage{MidiMessage::Other{{0xF8}}}, track_ports,
                                      std::nullopt)
                     .has_value());
}

struct InputRig {
    // The clock moves only when a test advances it, which makes recorded positions exact. The
    // clock and the event sink are declared before the coordinator because members are initialised
    // in that order and it takes both.
    std::shared_ptr<ManualMonotonicClock> time = std::make_shared<ManualMonotonicClock>();
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    PlaybackSessionCoordinator coordinator{events, time};
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;
    FakeEngineSlot slot;
    daw::midi::PortNameSet track_ports{"Keys"};

    explicit InputRig(project::Project project = input_project()) {
        slot.engine = std::make_unique<RecordingEngine>(256);
        (void)coordinator.dispatch_transport_command(tc::SetProject{std::move(project)}, sink, recorder);
        take_pending(coordinator.session, sink);
    }
    // Recording is switched on before playback starts at beat 2, so recorded positions count from
    // 2.0.
    void record_and_play() {
        coordinator.session.midi_recording = true;
        (void)coordinator.dispatch_transport_command(tc::PlayFromPosition{2.0}, sink, recorder);
        take_pending(coordinator.session, sink);
    }
    // The result says whether the message was recorded, not whether it was played: a note fed
    // while stopped returns false and is still heard.
    bool feed(const MidiMessage& message, std::string_view port = "Keys") {
        return coordinator.record_incoming_midi(port, message, track_ports, std::nullopt, slot, sink, recorder);
    }
    std::vector<daw::audio_api::TimedMidiEvent> live_events() const {
        std::vector<daw::audio_api::TimedMidiEvent> found;
        for (const auto* live : slot.engine->sent<MasterCommand::EnqueueLiveMidiBlock>()) {
            // Live blocks are addressed by a hash of the instrument's node name, "synth-1", not of
            // the track id "i". The check runs on each block whenever a test collects the events.
            EXPECT_EQ(live->id, daw::core::AudioSourceId{daw::core::stable_hash_u64("synth-1")});
            for (const auto& event : live->block->events()) found.push_back(event);
        }
        return found;
    }
};

TEST(RecordIncomingMidi, PlaysThroughWhileStoppedButRecordsNothing) {
    InputRig rig;
    EXPECT_FALSE(rig.feed(voice(Kind::note_on, 60, 100, 3)));
    EXPECT_EQ(midi_sent<MidiCommand::Send>(rig.sink.commands),
              (std::vector<MidiCommand::Send>{{"Synth", {0x95, 60, 100}, 3}})); // on the track's channel
    // The instrument's event carries 0 in place of the incoming channel 3, whereas the thru
    // message was moved to channel 5.
    EXPECT_EQ(rig.live_events(), (std::vector{daw::audio_api::TimedMidiEvent::note_on(0, 60, 100)}));
    EXPECT_TRUE(rig.events->events.empty());
    EXPECT_EQ(rig.recorder.held_count(), 0U);
}

TEST(RecordIncomingMidi, RecordsNotesPerPortAndControllersWhilePlaying) {
    InputRig rig;
    // Without the track role, the note fed from "Pads" below would match no track.
    rig.track_ports.insert("Pads");
    rig.record_and_play();
    // The same key goes down on two ports, with velocities 90 and 80. Held notes are kept apart by
    // port, so ending the key on "Keys" must not end the one on "Pads".
    EXPECT_TRUE(rig.feed(voice(Kind::note_on, 60, 90, 3)));
    EXPECT_TRUE(rig.feed(voice(Kind::note_on, 60, 80, 3), "Pads"));
    rig.time->advance(std::chrono::milliseconds(250)); // half a beat at 120 bpm
    EXPECT_TRUE(rig.feed(voice(Kind::note_on, 60, 0, 3))); // velocity 0 ends it
    EXPECT_TRUE(rig.feed(voice(Kind::control_change, 7, 64, 3)));

    const auto notes = rig.events->of<engine_event::EngineEvent::RecordedNote>();
    ASSERT_EQ(notes.size(), 1U);
    // The note starts at beat 2.0 and lasts 0.5, as 250 ms is half of a 500 ms beat. Its velocity
    // of 90 shows that it was paired with the note-on from "Keys".
    EXPECT_EQ(notes[0].payload, (project::RecordedNote{{"m", "i"}, 60, 90, 2.0, 0.5}));
    EXPECT_EQ(rig.recorder.held_count(), 1U); // the same key held from "Pads" still sounds
    const auto ccs = rig.events->of<engine_event::EngineEvent::RecordedCc>();
    ASSERT_EQ(ccs.size(), 1U);
    // The controller arrives after the clock has moved, so its position is 2.0 + 0.5 = 2.5.
    EXPECT_EQ(ccs[0].payload, (project::RecordedCc{{"m", "i"}, project::MessageType::Cc, 7, 64, 2.5}));
    // The instrument ("Keys" only) heard a note-off for the velocity-0 note-on.
    EXPECT_EQ(rig.live_events(), (std::vector{daw::audio_api::TimedMidiEvent::note_on(0, 60, 90),
                                              daw::audio_api::TimedMidiEvent::note_off(0, 60),
                                              daw::audio_api::TimedMidiEvent::control_change(0, 7, 64)}));
}

TEST(RecordIncomingMidi, AProgramChangeOnlyPlaysOnInstruments) {
    InputRig rig;
    rig.record_and_play();
    // The result is false even while recording, as a program change is neither stored nor sent
    // thru. Only the instrument gets it, with 12 as the program.
    EXPECT_FALSE(rig.feed(voice(Kind::program_change, 12, 0, 3)));
    EXPECT_TRUE(midi_sent<MidiCommand::Send>(rig.sink.commands).empty());
    EXPECT_EQ(rig.live_events(), (std::vector{daw::audio_api::TimedMidiEvent{
                                     daw::audio_api::MidiEventKind::ProgramChange, 0, 12, 0, 0}}));
    EXPECT_TRUE(rig.events->events.empty());
}

TEST(RecordIncomingMidi, SoloRulesLiveInputButAnAudioSoloSilencesNothing) {
    struct Case {
        const char* name;
        std::function<void(project::Project&)> edit;
        std::size_t thru;
        std::size_t live;
    };
    // The indexes follow the order in which the project adds its tracks: 0 is the MIDI track, 1
    // the instrument, 2 the audio track. A wrong index would make std::get throw. Soloing the
    // instrument silences the thru of the MIDI track, while a mute or a switched-off output
    // affects that track alone.
    const std::vector<Case> cases = {
        {"nothing soloed", [](project::Project&) {}, 1, 1},
        {"an audio track soloed", [](project::Project& p) { std::get<project::AudioTrack>(p.model.tracks[2]).solo = true; }, 1, 1},
        {"the instrument soloed", [](project::Project& p) { std::get<project::InstrumentTrack>(p.model.tracks[1]).solo = true; }, 0, 1},
        {"the MIDI track muted", [](project::Project& p) { std::get<project::MidiTrack>(p.model.tracks[0]).mute = true; }, 0, 1},
        {"the MIDI output off",
         [](project::Project& p) {
             std::get<project::MidiTrack>(p.model.tracks[0]).midi_output = std::string(project::midi_output_off);
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project::Project project = input_project();
        // The edit has to come before the rig is built, because the rig's constructor hands the
        // project over to the coordinator.
        c.edit(project);
        InputRig rig(std::move(project));
        (void)rig.feed(voice(Kind::note_on, 60, 100, 3));
        EXPECT_EQ(midi_sent<MidiCommand::Send>(rig.sink.commands).size(), c.thru);
        EXPECT_EQ(rig.live_events().size(), c.live);
    }
}

TEST(RecordIncomingMidi, WithoutAProjectOrEngineLessHappens) {
    auto events = std::make_shared<RecordingEventSink>();
    PlaybackSessionCoordinator coordinator{events};
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;
    FakeEngineSlot slot;
    EXPECT_FALSE(coordinator.record_incoming_midi("Keys", voice(Kind::note_on, 60, 100), {"Keys"}, std::nullopt, slot,
                                                  sink, recorder));
    EXPECT_TRUE(sink.commands.empty());
    // With no project there is no track to feed, so the engine slot is not even locked.
    EXPECT_EQ(slot.locks, 0);

    InputRig rig;
    // Thru goes to the command sink and does not depend on an engine. The live events cannot be
    // collected here, since that helper dereferences the engine.
    rig.slot.engine.reset();
    (void)rig.feed(voice(Kind::note_on, 60, 100, 3)); // the instrument's event is dropped
    EXPECT_EQ(midi_sent<MidiCommand::Send>(rig.sink.commands).size(), 1U);
}

TEST(LiveInstrumentEvent, EachVoiceKindBecomesItsInstrumentEvent) {
    using daw::audio_api::MidiEventKind;
    using daw::audio_api::TimedMidiEvent;
    EXPECT_EQ(live_instrument_event({Kind::note_off, 61, 40}), TimedMidiEvent::note_off(0, 61));
    EXPECT_EQ(live_instrument_event({Kind::control_change, 1, 99}), TimedMidiEvent::control_change(0, 1, 99));
    EXPECT_EQ(live_instrument_event({Kind::channel_pressure, 77, 0}),
              (TimedMidiEvent{MidiEventKind::ChannelPressure, 0, 77, 0, 0}));
    // The full 14-bit bend value passes through unscaled.
    EXPECT_EQ(live_instrument_event({Kind::pitch_bend, 0, 16383}), TimedMidiEvent::pitch_bend(0, 16383));
    // Polyphonic pressure has no instrument event, so the empty result tells the caller to send
    // nothing.
    EXPECT_FALSE(live_instrument_event({Kind::poly_pressure, 60, 10}).has_value());
}

} // namespace
} // namespace korvanel::playback
