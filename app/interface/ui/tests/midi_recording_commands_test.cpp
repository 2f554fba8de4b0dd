// The MIDI, audition and recording commands through the dispatcher: what each
// hands the engine worker, bad arguments sending nothing, the pre-roll rule,
// and the MIDI port listing over a scripted MIDI layer.

#include "engine_app.hpp"

#include "korvanel/audio_recording/recording_latency_registry.hpp"

#include "daw/midi_system/testing/fake_midi_port_layer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

using testing::EngineApp;
namespace tc = engine_worker::transport_command;

// Sends MIDI, audition and recording commands to an engine whose session logs what reaches it as
// short text lines, and compares that log, or the list of transport commands, with what was sent.
// Tests with a worker call start first, and settle before they read the log, because a command's
// answer alone does not show what the worker did with it. The manual offset and the port listing
// work without an engine, on objects the test hands to the app and keeps a pointer to.
daw::midi::MidiMessage note(std::uint8_t status) {
    const std::uint8_t bytes[] = {status, 60, 100};
    return *daw::midi::MidiMessage::parse(bytes);
}

// An empty `lines` means that the command must succeed while the session logs nothing for it.
struct SendingCase {
    const char* name;
    const char* payload;
    std::vector<std::string> lines; // what the session then saw
};

TEST(MidiRecordingCommands, EachHandsTheWorkerItsValuesUnchanged) {
    EngineApp f;
    f.start();
    // Values go through without being limited: pitch 128 and velocity 0 arrive as sent. A missing
    // port name and a null one both show as "-", but an empty string stays a distinct value, shown
    // as ''. Port lists keep the order they were given in, so [b,a] is not sorted, and a bank of 0
    // is told apart from no bank.
    const std::vector<SendingCase> cases = {
        {"engine_play_note", R"({"trackId":"t1","pitch":128,"velocity":0})", {"note_on t1 128 0"}},
        {"engine_stop_note", R"({"trackId":"t1","pitch":60})", {"note_off t1 60"}},
        {"send_program_change", R"({"trackId":"t1","program":5})", {"program t1 - - 5"}},
        {"send_program_change", R"({"trackId":"t1","bankMsb":0,"bankLsb":null,"program":5})", {"program t1 0 - 5"}},
        {"send_program_change", R"({"trackId":"t2","bankMsb":1,"bankLsb":2,"program":3})", {"program t2 1 2 3"}},
        {"transport_set_midi_output", "{}", {"midi_output -"}},
        {"transport_set_midi_output", R"({"portName":null})", {"midi_output -"}},
        {"transport_set_midi_output", R"({"portName":""})", {"midi_output ''"}},
        {"transport_set_midi_port_roles", R"({"controlPorts":[],"trackPorts":[]})", {"port_roles [] []"}},
        {"transport_set_midi_port_roles", R"({"controlPorts":["b","a"],"trackPorts":["c"]})", {"port_roles [b,a] [c]"}},
        {"transport_set_midi_sync", R"({"clockOutPorts":["x","y"],"sendStartStop":true,"sendSppOnSeek":false})",
         {"midi_sync [x,y] 1 0"}},
        {"transport_set_midi_mappings", R"({"entries":[]})", {}},
        {"transport_set_midi_mappings",
         R"({"entries":[{"definition":{"id":"m1"},"scope":"global","note":1},{"definition":{"id":"m2"},"scope":"p"}]})",
         {"mapping m1 global", "mapping m2 p"}},
        {"recording_set_mode", R"({"enabled":true})", {"record_mode 1"}},
        {"midi_learn_set_active", R"({"active":true})", {}},
        {"midi_monitor_set_enabled", R"({"enabled":false})", {}},
        {"recording_stop", "{}", {}},
    };
    for (const SendingCase& c : cases) {
        // The log keeps growing through the loop, so the length before the call marks where this
        // case's lines begin.
        const std::size_t before = f.calls->snapshot().size();
        const auto answer = f.call(c.name, c.payload);
        EXPECT_EQ(answer.json, "null") << c.name << " " << c.payload;
        f.settle();
        const auto lines = f.calls->snapshot();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), c.lines)
            << c.name << " " << c.payload;
    }
}

TEST(MidiRecordingCommands, AutoInputReachesTheRecorderAsSent) {
    EngineApp f;
    f.start();
    ASSERT_EQ(f.call("transport_set_auto_input", R"({"enabled":true,"selectedTrackId":"t9"})").json, "null");
    // A MIDI message goes straight to the engine after each setting, first a note-on and then a
    // note-off. The log must then hold exactly one auto_input line per setting, with the track id
    // quoted, and "-" for the null track.
    ASSERT_TRUE(f.engine->send(engine_worker::Command::MidiInput{"keys", note(0x90)}));
    ASSERT_EQ(f.call("transport_set_auto_input", R"({"enabled":false,"selectedTrackId":null})").json, "null");
    ASSERT_TRUE(f.engine->send(engine_worker::Command::MidiInput{"keys", note(0x80)}));
    f.settle();
    EXPECT_EQ(f.calls->snapshot(), (std::vector<std::string>{"auto_input 't9' 1", "auto_input - 0"}));
}

TEST(MidiRecordingCommands, RecordingStartTurnsANegativeOrMissingPreRollIntoNone) {
    EngineApp f;
    f.start();
    // A pre-roll of 2 before beat 8 puts the start at 8 - 2 = 6, so a Seek to 6.0 follows the
    // Play. A missing or negative pre-roll gives the Play alone, leaving the position where it
    // was.
    const std::pair<const char*, std::vector<engine_worker::TransportCommand>> cases[] = {
        {"{}", {tc::Play{}}},
        {R"({"preRollBeats":-2})", {tc::Play{}}},
        {R"({"preRollBeats":2,"punchInBeats":8,"punchOutBeats":4})", {tc::Play{}, tc::Seek{6.0}}},
    };
    for (const auto& [payload, started] : cases) {
        // Moving to beat 8 gives the cases the same starting position, and this Seek also opens
        // the sequence expected below.
        ASSERT_EQ(f.call("transport_seek", R"({"beats":8})").json, "null");
        ASSERT_EQ(f.call("recording_start", payload).json, "null") << payload;
        f.settle();
        auto applied = f.transport_commands();
        std::vector<engine_worker::TransportCommand> expected{tc::Seek{8.0}};
        expected.insert(expected.end(), started.begin(), started.end());
        // The list from transport_commands ends with a Stop, even when no command was sent, as the
        // bad-argument test shows.
        expected.push_back(tc::Stop{});
        // Without this check, stepping back from the end by the expected length could land before
        // the beginning of a shorter list.
        ASSERT_GE(applied.size(), expected.size());
        // Only the tail is compared, because commands from earlier cases may still stand in front.
        // The parentheses matter: they build a vector of the commands in the range, where braces
        // would make a vector of two iterators.
        EXPECT_EQ(std::vector(applied.end() - static_cast<std::ptrdiff_t>(expected.size()), applied.end()), expected)
            << payload;
    }
}

TEST(MidiRecordingCommands, BadArgumentsAreRejectedAndNothingIsSent) {
    EngineApp f;
    f.start();
    // Pitch 256 is the first value beyond a u8, and bankMsb has the same limit. In the mappings
    // case the first entry is valid and the second lacks its scope; the whole list must be
    // refused, so "m1" may not reach the session either.
    const std::pair<const char*, const char*> bad[] = {
        {"engine_play_note", R"({"trackId":"t1","pitch":256,"velocity":1})"},
        {"engine_play_note", R"({"trackId":"t1","pitch":-1,"velocity":1})"},
        {"engine_play_note", R"({"trackId":"t1","pitch":60.5,"velocity":1})"},
        {"engine_play_note", R"({"trackId":7,"pitch":60,"velocity":1})"},
        {"send_program_change", R"({"trackId":"t1","bankMsb":256,"program":1})"},
        {"transport_set_midi_port_roles", R"({"controlPorts":[]})"},
        {"transport_set_midi_sync", R"({"clockOutPorts":[1],"sendStartStop":true,"sendSppOnSeek":true})"},
        {"transport_set_midi_mappings", R"({"entries":[{"definition":{"id":"m1"},"scope":"g"},{"definition":{"id":"m2"}}]})"},
        {"recording_start", R"({"preRollBeats":"2"})"},
        {"recording_set_mode", "{}"},
    };
    for (const auto& [name, payload] : bad) {
        const std::string why = f.rejection(name, payload);
        // The loop checks only the common beginning of the texts; two of them are checked in full
        // after it.
        EXPECT_TRUE(why.starts_with("invalid args `")) << name << " " << payload << ": " << why;
    }
    EXPECT_EQ(f.rejection("transport_set_midi_mappings",
                          R"({"entries":[{"definition":{"id":"m1"},"scope":"g"},{"definition":{"id":"m2"}}]})"),
              "invalid args `entries` for command `transport_set_midi_mappings`: missing field `scope` at [1]");
    EXPECT_EQ(f.rejection("engine_play_note", R"({"trackId":"t1","pitch":60.5,"velocity":1})"),
              "invalid args `pitch` for command `engine_play_note`: invalid type: floating point `60.5`, expected u8");
    // Gives anything sent by mistake time to show up before the log is found empty.
    f.settle();
    EXPECT_TRUE(f.calls->snapshot().empty());
    // A lone Stop is what the list holds when no transport command was sent.
    EXPECT_EQ(f.transport_commands(), (std::vector<engine_worker::TransportCommand>{tc::Stop{}}));
}

TEST(MidiRecordingCommands, WithoutAWorkerTheSendingCommandsAreRefused) {
    // The engine is deliberately not started, which is the condition under test.
    EngineApp f;
    // The payloads are well formed, so the refusal can only come from the missing worker and not
    // from reading the arguments. The list includes commands that log nothing in the session, such
    // as recording_stop.
    const std::pair<const char*, const char*> sending[] = {
        {"engine_play_note", R"({"trackId":"t","pitch":1,"velocity":1})"},
        {"engine_stop_note", R"({"trackId":"t","pitch":1})"},
        {"send_program_change", R"({"trackId":"t","program":1})"},
        {"midi_learn_set_active", R"({"active":true})"},
        {"midi_monitor_set_enabled", R"({"enabled":true})"},
        {"transport_set_midi_output", "{}"},
        {"transport_set_midi_port_roles", R"({"controlPorts":[],"trackPorts":[]})"},
        {"transport_set_midi_sync", R"({"clockOutPorts":[],"sendStartStop":true,"sendSppOnSeek":true})"},
        {"transport_set_midi_mappings", R"({"entries":[]})"},
        {"transport_set_auto_input", R"({"enabled":true})"},
        {"recording_set_mode", R"({"enabled":true})"},
        {"recording_start", "{}"},
        {"recording_stop", "{}"},
    };
    for (const auto& [name, payload] : sending) EXPECT_EQ(f.rejection(name, payload), "engine not started") << name;
}

TEST(MidiRecordingCommands, TheManualOffsetIsStoredWithoutAnEngine) {
    // The test shares ownership of the registry with the app, so it can read the stored offset
    // directly instead of through another command.
    auto registry = std::make_shared<audio_recording::RecordingLatencyRegistry>();
    EngineApp f([&](shell::AppBuilder& builder) { builder.manage(registry); });
    EXPECT_EQ(f.call("recording_set_manual_offset", R"({"offsetSamples":-256})").json, "null");
    EXPECT_EQ(registry->manual_offset(), -256);
    // The offset is not tied to one profile: a name that was not registered here reports it too.
    EXPECT_EQ(registry->profile_for("any").manual_offset, -256);
    // 2147483647 is the largest i32. The next integer and a fraction are both refused below, with
    // different texts: one is out of range, the other of the wrong type.
    EXPECT_EQ(f.call("recording_set_manual_offset", R"({"offsetSamples":2147483647})").json, "null");
    EXPECT_EQ(f.rejection("recording_set_manual_offset", R"({"offsetSamples":2147483648})"),
              "invalid args `offsetSamples` for command `recording_set_manual_offset`: invalid value: integer "
              "`2147483648`, expected i32");
    EXPECT_EQ(f.rejection("recording_set_manual_offset", R"({"offsetSamples":1.5})"),
              "invalid args `offsetSamples` for command `recording_set_manual_offset`: invalid type: floating point "
              "`1.5`, expected i32");
    EXPECT_EQ(registry->manual_offset(), 2147483647) << "a refused call leaves the offset";
}

TEST(MidiRecordingCommands, PortListingAnswersTheSystemsPortsOrTheFixedText) {
    // The test keeps its pointer to the fake layer so that it can change the ports and cause a
    // failure while the app is running.
    auto layer = std::make_shared<daw::midi_system::testing::FakeMidiPortLayer>();
    layer->set_inputs({"keys:out", ""});
    layer->set_outputs({"synth:in"});
    testing::CommandApp app([&](shell::AppBuilder& builder) {
        // The cast hands the layer over as the MidiPortLayer interface rather than under the
        // fake's own type.
        builder.manage(std::static_pointer_cast<daw::midi_system::MidiPortLayer>(layer));
    });
    // A port with an empty name is listed like the others, not filtered out.
    EXPECT_EQ(app.call("list_midi_ports").json, R"({"inputs":["keys:out",""],"outputs":["synth:in"]})");
    layer->set_inputs({});
    layer->set_outputs({});
    // The answer follows the change made to the layer since the last call, so the ports are read
    // anew and not remembered.
    EXPECT_EQ(app.call("list_midi_ports").json, R"({"inputs":[],"outputs":[]})");
    layer->fail_clients("MidiInAlsa::initialize: error creating ALSA sequencer client object.");
    // The layer's own error text is replaced by a fixed one, so callers do not see the ALSA
    // wording.
    EXPECT_EQ(app.rejection("list_midi_ports"), "MIDI support could not be initialized");
}

} // namespace
} // namespace korvanel::ui
