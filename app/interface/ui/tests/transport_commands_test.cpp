// The transport commands through the dispatcher against a running engine
// worker: what each queues, bad arguments sending nothing, the texts without
// a worker, and the readings before and after the worker publishes.

#include "engine_app.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"

#include "daw/core/number_display.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

using testing::EngineApp;
namespace tc = engine_worker::transport_command;

// Sends transport commands as JSON through the dispatcher and compares two things: the answer to
// each call and the list of requests the engine's worker received. Tests with a running engine
// keep one order: start, make the calls, settle, then read transport_commands(). That list is
// compared whole and in sequence, so a request that is lost, doubled, reordered or altered fails.
// It ends with one Stop beyond those the calls sent. The last two tests cover an engine that was
// not started and an application with no engine registered.
TEST(TransportCommands, EachQueuesItsRequestWithTheValuesUnchanged) {
    EngineApp f;
    f.start();
    struct Sent {
        const char* name;
        const char* payload;
        engine_worker::TransportCommand request;
    };
    // Includes values at the edge of what is accepted: a seek to -4, the tempo bounds 1 and 960,
    // an empty loop from 4 to 4 and an unknown key beside `type`. For audio_transport_play and
    // audio_transport_seek the tempo does not reach the request: startBeat 3 with bpm -7.5 gives
    // PlayFromPosition{3.0} alone, with no SetBpm and no refusal.
    const std::vector<Sent> sent = {
        {"transport_play", "{}", tc::Play{}},
        {"transport_pause", "{}", tc::Pause{}},
        {"transport_seek", R"({"beats":-4})", tc::Seek{-4.0}},
        {"transport_set_bpm", R"({"bpm":90})", tc::SetBpm{90.0F}},
        {"transport_set_bpm", R"({"bpm":1})", tc::SetBpm{1.0F}},
        {"transport_set_bpm", R"({"bpm":960})", tc::SetBpm{960.0F}},
        {"transport_set_loop", R"({"enabled":true,"start":4,"end":4})", tc::SetLoopRange{true, 4.0, 4.0}},
        {"transport_dispatch", R"({"cmd":{"type":"play","extra":1}})", tc::Play{}},
        {"transport_dispatch", R"({"cmd":{"type":"playFromPosition","beats":2.5}})", tc::PlayFromPosition{2.5}},
        {"transport_dispatch", R"({"cmd":{"type":"setLoopRange","enabled":false,"start":1,"end":2}})",
         tc::SetLoopRange{false, 1.0, 2.0}},
        {"transport_dispatch", R"({"cmd":{"type":"stop"}})", tc::Stop{}},
        {"audio_transport_play", R"({"startBeat":3,"bpm":-7.5})", tc::PlayFromPosition{3.0}},
        {"audio_transport_pause", "{}", tc::Pause{}},
        {"audio_transport_seek", R"({"beat":6,"bpm":120})", tc::Seek{6.0}},
        {"audio_transport_stop", "{}", tc::Stop{}},
    };
    std::vector<engine_worker::TransportCommand> expected;
    for (const Sent& s : sent) {
        const auto answer = f.call(s.name, s.payload);
        EXPECT_TRUE(answer.resolved) << s.name << " " << s.payload << ": " << answer.json;
        // `null` shows that the command was accepted; what it sent is compared after settle.
        EXPECT_EQ(answer.json, "null");
        expected.push_back(s.request);
    }
    f.settle();
    // The extra Stop comes after the requests of the calls, so it is appended last.
    expected.push_back(tc::Stop{});
    EXPECT_EQ(f.transport_commands(), expected);
}

TEST(TransportCommands, BadArgumentsAreRejectedAndNothingIsSent) {
    EngineApp f;
    f.start();
    struct Bad {
        const char* name;
        const char* payload;
        const char* rejection;
    };
    // Each row gives the full text, so the wording is part of the contract. A start after the end
    // is refused even with `enabled` false, as 2 to 1 shows. The integer 9223372036854775808 is
    // 2^63, one more than a signed 64-bit integer can hold; it is read as a floating point number
    // and shown rounded, as 9223372036854776000.0.
    const std::vector<Bad> bad = {
        {"transport_set_bpm", R"({"bpm":"90"})",
         "invalid args `bpm` for command `transport_set_bpm`: invalid type: string \"90\", expected f32"},
        {"transport_seek", "{}", "invalid args `beats` for command `transport_seek`: command transport_seek missing "
                                 "required key beats"},
        {"transport_set_loop", R"({"enabled":1,"start":0,"end":4})",
         "invalid args `enabled` for command `transport_set_loop`: invalid type: integer `1`, expected a boolean"},
        {"transport_dispatch", R"({"cmd":{"type":"rewind"}})",
         "invalid args `cmd` for command `transport_dispatch`: unknown variant `rewind`, expected one of `play`, "
         "`playFromPosition`, `pause`, `stop`, `seek`, `setBpm`, `setLoopRange`, `setProject`, "
         "`loadProjectAndSeek`"},
        {"transport_dispatch", R"({"cmd":{"type":"seek"}})",
         "invalid args `cmd` for command `transport_dispatch`: missing field `beats`"},
        {"transport_set_bpm", R"({"bpm":0})",
         "invalid args `bpm` for command `transport_set_bpm`: invalid value: floating point `0.0`, expected a tempo "
         "from 1 to 960 BPM"},
        {"transport_set_bpm", R"({"bpm":-5})",
         "invalid args `bpm` for command `transport_set_bpm`: invalid value: floating point `-5.0`, expected a tempo "
         "from 1 to 960 BPM"},
        {"transport_set_bpm", R"({"bpm":1e9})",
         "invalid args `bpm` for command `transport_set_bpm`: invalid value: floating point `1000000000.0`, expected a "
         "tempo from 1 to 960 BPM"},
        {"transport_dispatch", R"({"cmd":{"type":"setBpm","bpm":9223372036854775808}})",
         "invalid value: floating point `9223372036854776000.0`, expected a tempo from 1 to 960 BPM"},
        {"transport_set_loop", R"({"enabled":true,"start":8,"end":4})", "loop start 8 is after loop end 4"},
        {"transport_dispatch", R"({"cmd":{"type":"setLoopRange","enabled":false,"start":2,"end":1}})",
         "loop start 2 is after loop end 1"},
        {"audio_transport_play", R"({"startBeat":1})",
         "invalid args `bpm` for command `audio_transport_play`: command audio_transport_play missing required key "
         "bpm"},
        {"audio_transport_seek", R"({"beat":"4","bpm":120})",
         "invalid args `beat` for command `audio_transport_seek`: invalid type: string \"4\", expected f64"},
        {"audio_transport_seek", R"({"beat":4})",
         "invalid args `bpm` for command `audio_transport_seek`: command audio_transport_seek missing required key "
         "bpm"},
    };
    for (const Bad& b : bad) EXPECT_EQ(f.rejection(b.name, b.payload), b.rejection) << b.name << " " << b.payload;
    f.settle();
    // One check after all the bad calls: with only the closing Stop in the list, none of them sent
    // a request, not even one with the valid part of its arguments.
    EXPECT_EQ(f.transport_commands(), (std::vector<engine_worker::TransportCommand>{tc::Stop{}}));
}

TEST(TransportCommands, ALoopShorterThanTheShortestIsRefusedAtAnyTempo) {
    EngineApp f;
    f.start();
    struct Length {
        double start;
        double end;
        // Null marks a range that must be accepted and sent on.
        const char* rejection; // none: sent
    };
    // The bound is inclusive, and 0.0625 is 1/16, which binary floating point holds exactly:
    // 100.0625 - 100 is 0.0625 with no rounding and passes, while 0.0624 does not. A length of
    // zero is exempt, so 4 to 4 passes although 4 to 4.0001 is refused.
    const std::vector<Length> lengths = {
        {4.0, 4.0, nullptr}, // empty: no loop
        {4.0, 4.0001, "loop 4 to 4.0001 is shorter than the shortest loop, 0.0625 beats"},
        {0.0, 0.0624, "loop 0 to 0.0624 is shorter than the shortest loop, 0.0625 beats"},
        {100.0, 100.0625, nullptr},
        {0.0, 0.0625, nullptr},
        {0.0, 16.0, nullptr},
    };
    std::vector<engine_worker::TransportCommand> expected;
    // The bound is in beats: a slow tempo and the fastest alike.
    for (const float bpm : {60.0F, 960.0F}) {
        // Sets the tempo the following ranges are tried at, and stops the test if that fails,
        // since the rest would then run at another tempo.
        ASSERT_EQ(f.call("transport_set_bpm", R"({"bpm":)" + daw::core::display_number(bpm) + "}").json, "null");
        expected.push_back(tc::SetBpm{bpm});
        for (const Length& l : lengths) {
            // A range sent with the loop switched off is held to the same bound.
            for (const bool enabled : {true, false}) {
                const std::string payload = std::string(R"({"enabled":)") + (enabled ? "true" : "false") +
                                            R"(,"start":)" + daw::core::display_number(l.start) + R"(,"end":)" +
                                            daw::core::display_number(l.end) + "}";
                SCOPED_TRACE(daw::core::display_number(bpm) + " BPM " + payload);
                if (l.rejection != nullptr) {
                    EXPECT_EQ(f.rejection("transport_set_loop", payload), l.rejection);
                    // The same range through the general command must give the same text, so
                    // neither way in avoids the check.
                    EXPECT_EQ(f.rejection("transport_dispatch", R"({"cmd":{"type":"setLoopRange","enabled":true,)"
                                                                R"("start":)" +
                                                                    daw::core::display_number(l.start) +
                                                                    R"(,"end":)" + daw::core::display_number(l.end) +
                                                                    "}}"),
                              l.rejection);
                } else {
                    EXPECT_EQ(f.call("transport_set_loop", payload).json, "null");
                    // Four accepted lengths, each on and off, and one tempo make 9 requests per
                    // tempo: 18 for both, and 19 with the closing Stop. The expected range takes
                    // the numbers themselves, so they must come through the JSON text unchanged.
                    expected.push_back(tc::SetLoopRange{enabled, l.start, l.end});
                }
            }
        }
    }
    f.settle();
    expected.push_back(tc::Stop{});
    EXPECT_EQ(f.transport_commands(), expected);
}

TEST(TransportCommands, WithoutAWorkerSendsAreRefusedAndReadingsGiveTheDefaults) {
    auto audio = std::make_shared<audio_engine::AudioEngineState>();
    // Registers the audio state while the application is being built, but the engine is not
    // started yet.
    EngineApp f([&](shell::AppBuilder& builder) { builder.manage(audio); });
    // The payloads are well formed, so the missing worker is the one reason left to refuse them.
    for (const auto& [name, payload] : std::vector<std::pair<const char*, const char*>>{
             {"transport_play", "{}"},
             {"transport_pause", "{}"},
             {"transport_seek", R"({"beats":1})"},
             {"transport_set_bpm", R"({"bpm":100})"},
             {"transport_set_loop", R"({"enabled":true,"start":0,"end":4})"},
             {"transport_dispatch", R"({"cmd":{"type":"play"}})"},
             {"audio_transport_play", R"({"startBeat":0,"bpm":120})"},
             {"audio_transport_pause", "{}"},
             {"audio_transport_seek", R"({"beat":0,"bpm":120})"},
             {"audio_transport_stop", "{}"},
         }) {
        EXPECT_EQ(f.rejection(name, payload), "engine not started") << name;
    }
    // Compared as text, so the order of the keys and the form of the numbers count: beats are
    // written 0.0, sample positions and revisions 0.
    EXPECT_EQ(f.call("transport_initial_snapshot").json,
              R"({"status":"stopped","positionBeats":0.0,"insertionMarker":0.0,"positionSamples":0,)"
              R"("projectRevision":0,"transportRevision":0,"snapshotRevision":0,"syncMode":"internal","bpm":120.0,)"
              R"("loopEnabled":false,"loopStart":0.0,"loopEnd":0.0})");
    EXPECT_EQ(f.call("audio_clock_state").json, R"({"status":"stopped","positionSamples":0,"sampleRate":0})");
    EXPECT_EQ(f.call("audio_position_samples").json, "0");

    // The same application goes on with a worker, which shows the readings leave their defaults
    // once it publishes.
    f.start();
    ASSERT_TRUE(f.call("transport_seek", R"({"beats":6})").resolved);
    // Without this the snapshot could be read before the seek has taken effect.
    f.settle();
    const auto snapshot = f.app().value("transport_initial_snapshot");
    EXPECT_EQ(snapshot["positionBeats"], 6.0) << snapshot.dump();
    // The default above is 0, so a larger revision shows that the snapshot was published; the
    // exact number is left open.
    EXPECT_GT(snapshot["snapshotRevision"].get<std::uint64_t>(), 0u);
}

// Differs from an engine that is registered but not started: here the lookup of the `engine` state
// fails, and the text gives the full type name, so renaming or moving that type changes it.
TEST(TransportCommands, WithoutARegisteredEngineTheCallNamesTheMissingState) {
    testing::CommandApp app;
    EXPECT_EQ(app.rejection("transport_play"),
              "invalid args `engine` for command `transport_play`: registered state korvanel::engine_worker::Engine "
              "is missing");
}

} // namespace
} // namespace korvanel::ui
