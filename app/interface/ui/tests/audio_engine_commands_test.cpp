// The audio engine commands through the dispatcher: their arguments, their
// answers as JSON, and bad arguments rejected before anything is scanned or
// sent.

#include "dispatcher_app.hpp"

#include "korvanel/audio_engine/audio_device_list_cache.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/testing/counting_backend.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

using audio_engine::AudioDeviceListCache;
using audio_engine::AudioEngineState;

struct Fixture {
    std::shared_ptr<daw::audio_device::FakeAudioBackend> fake = audio_engine::testing::fake_backend_with_output(44'100);
    std::shared_ptr<std::atomic<int>> listings = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<AudioEngineState> state = std::make_shared<AudioEngineState>();
    // Stays the last member, because its callback uses the back end, the counter and the state
    // above.
    testing::DispatcherApp app{{}, [this](shell::AppBuilder& builder) {
                                   builder.manage(state);
                                   builder.manage(std::make_shared<AudioDeviceListCache>(
                                       audio_engine::testing::counting_factory(fake, listings)));
                               }};

    // The outcome's json is the raw answer. A rejection is a JSON string too, so expected texts
    // carry their quotes and escapes.
    shell::CommandOutcome call(const char* name, std::string payload) {
        return app.call(name, shell::CommandPayload(shell::JsonPayload{std::move(payload)}));
    }
};

TEST(AudioEngineCommands, ListingsAnswerFromTheCacheUntilForced) {
    Fixture f;
    const auto listed = f.call("audio_list_devices", "{}");
    ASSERT_TRUE(listed.resolved) << listed.json;
    EXPECT_EQ(listed.json,
              R"([{"id":"name:v1:out:Fake Out","name":"Fake Out","isDefault":true,"defaultOutputChannels":2,)"
              R"("maxOutputChannels":2}])");
    // One scan may list the back end more than once, so its cost is measured here and later counts
    // are compared with it rather than with 1.
    const int one_scan = f.listings->load();
    // The input listing is served by the scan made for the outputs, and a null "force" counts as
    // not forced.
    EXPECT_TRUE(f.call("audio_list_input_devices", R"({"force":null})").resolved);
    EXPECT_EQ(f.listings->load(), one_scan) << "the cached scan";
    const auto refused = f.call("audio_list_devices", R"({"force":"yes"})");
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.json, "\"invalid args `force` for command `audio_list_devices`: invalid type: string "
                            "\\\"yes\\\", expected a boolean\"");
    EXPECT_EQ(f.listings->load(), one_scan) << "no scan for a refused call";
    EXPECT_TRUE(f.call("audio_list_devices", R"({"force":true})").resolved);
    // The forced scan costs as much as the first one again.
    EXPECT_EQ(f.listings->load(), 2 * one_scan);
}

TEST(AudioEngineCommands, ReadingsOfAStoppedAndARunningEngine) {
    Fixture f;
    EXPECT_EQ(f.call("audio_engine_epoch", "{}").json, "0");
    EXPECT_EQ(f.call("audio_position_samples", "{}").json, "0");
    EXPECT_EQ(f.call("audio_engine_status", "{}").json,
              R"({"running":false,"resolvedOutputDeviceId":null,"outputRouteState":"unavailable",)"
              R"("inputRouteState":"active","sampleRate":0,"bufferFrames":0,"channels":0})") << "no input routes to miss";
    f.state->store_engine(audio_engine::testing::start_fake_engine(f.fake, 44'100));
    // Moves the clock directly, without starting the transport, so the state below reads "stopped"
    // at a position other than 0. 66,150 frames are 1.5 seconds at 44.1 kHz.
    f.state->with_engine([](daw::engine::AudioEngine* engine) { engine->clock()->set_position(66'150); });
    EXPECT_EQ(f.call("audio_position_samples", "{}").json, "66150");
    EXPECT_EQ(f.call("audio_clock_state", "{}").json,
              R"({"status":"stopped","positionSamples":66150,"sampleRate":44100})");
}

TEST(AudioEngineCommands, TheMetronomeIsSentOnlyWithWellFormedArguments) {
    Fixture f;
    const std::string well_formed =
        R"({"enabled":true,"bpm":120,"beatsPerBar":4,"tempoMap":[{"beat":0,"bpm":120}],"totalBeats":8})";
    // The same payload is accepted below, so the missing engine is the one reason for this
    // refusal.
    const auto not_started = f.call("metronome_set_enabled", well_formed);
    EXPECT_FALSE(not_started.resolved);
    EXPECT_EQ(not_started.json, R"("audio engine not started")");
    f.state->store_engine(audio_engine::testing::start_fake_engine(f.fake, 44'100));
    const auto sent = f.call("metronome_set_enabled", well_formed);
    EXPECT_TRUE(sent.resolved) << sent.json;
    // The next line dereferences the stored settings, so the test must stop here if there are
    // none.
    ASSERT_TRUE(f.state->stored_metronome());
    EXPECT_EQ(f.state->stored_metronome()->total_beats, 8.0);

    struct Bad {
        const char* payload;
        const char* answer;
    };
    // Both payloads carry a total of 2 beats. Had either been stored, the total of 8 checked at
    // the end would have changed.
    const Bad bad[] = {
        {R"({"enabled":true,"bpm":"fast","beatsPerBar":4,"totalBeats":2})",
         "\"invalid args `bpm` for command `metronome_set_enabled`: invalid type: string \\\"fast\\\", expected f32\""},
        {R"({"enabled":true,"bpm":90,"beatsPerBar":4,"tempoMap":[{"bpm":90}],"totalBeats":2})",
         "\"invalid args `tempoMap` for command `metronome_set_enabled`: missing field `beat` at [0]\""},
    };
    for (const Bad& b : bad) {
        const auto refused = f.call("metronome_set_enabled", b.payload);
        EXPECT_FALSE(refused.resolved) << b.payload;
        EXPECT_EQ(refused.json, b.answer);
    }
    EXPECT_EQ(f.state->stored_metronome()->total_beats, 8.0) << "nothing was sent";
}


TEST(AudioEngineCommands, MetronomeArgumentsTakenAsTheUserInterfaceSendsThem) {
    Fixture f;
    f.state->store_engine(audio_engine::testing::start_fake_engine(f.fake, 44'100));
    // Sends the payload, then builds the click list from what the state stored, not from the
    // payload. A list that cannot be built is returned as empty.
    const auto clicks_of = [&](const std::string& payload) {
        const auto sent = f.call("metronome_set_enabled", payload);
        EXPECT_TRUE(sent.resolved) << payload << ": " << sent.json;
        auto clicks = audio_engine::metronome_click_list(*f.state->stored_metronome(), 44'100);
        return clicks ? *clicks : std::vector<daw::engine::MetronomeClick>{};
    };
    const std::string tempo = R"("tempoMap":[{"beat":0,"bpm":120}])";
    const auto one = clicks_of(R"({"enabled":true,"bpm":120,"beatsPerBar":1,"totalBeats":3,)" + tempo + "}");
    // One more than the total: clicks fall on beats 0, 1, 2 and 3, the end included.
    EXPECT_EQ(one.size(), 4u);
    // Zero beats per bar is taken as one, giving the same list.
    EXPECT_EQ(clicks_of(R"({"enabled":true,"bpm":120,"beatsPerBar":0,"totalBeats":3,)" + tempo + "}"), one);
    // An extra key in a signature point is ignored.
    const auto signed_bars = clicks_of(R"({"enabled":true,"bpm":120,"beatsPerBar":4,"totalBeats":7,)" + tempo +
                                       R"(,"timeSignatureMap":[{"bar":0,"numerator":3,"denominator":4,"x":1}]})");
    EXPECT_EQ(signed_bars.size(), 8u);
    // Index 3 opens the second bar of three. With the beatsPerBar of 4 it would be the last beat
    // of the first bar, so the accent shows that the signature map wins.
    EXPECT_TRUE(signed_bars[3].accent) << "bars of three beats";
    // A call without a total or without a tempo map is still accepted; it just yields no clicks.
    EXPECT_TRUE(clicks_of(R"({"enabled":true,"bpm":120,"beatsPerBar":4,)" + tempo + "}").empty()) << "no total";
    EXPECT_TRUE(clicks_of(R"({"enabled":true,"bpm":120,"beatsPerBar":4,"totalBeats":8})").empty()) << "no tempo";

    struct Bad {
        std::string payload;
        std::string rejection;
    };
    // The first three fail while an argument is read and name that argument. The last is well
    // formed and fails on the number of clicks it would need, so its text has no such prefix.
    const std::vector<Bad> bad = {
        {R"({"enabled":true,"bpm":120,"beatsPerBar":3.5})",
         "invalid args `beatsPerBar` for command `metronome_set_enabled`: invalid type: floating point `3.5`, "
         "expected u32"},
        {R"({"enabled":true,"bpm":120,"beatsPerBar":-1})",
         "invalid args `beatsPerBar` for command `metronome_set_enabled`: invalid value: integer `-1`, expected u32"},
        {R"({"enabled":true,"bpm":120,"beatsPerBar":4,"timeSignatureMap":[{"bar":0,"numerator":3}]})",
         "invalid args `timeSignatureMap` for command `metronome_set_enabled`: missing field `denominator` at [0]"},
        // A click list without end is refused rather than built.
        {R"({"enabled":true,"bpm":120,"beatsPerBar":4,"totalBeats":1e12,)" + tempo + "}",
         "metronome click list exceeds 1048576 clicks"},
    };
    for (const Bad& b : bad) {
        const auto refused = f.call("metronome_set_enabled", b.payload);
        EXPECT_FALSE(refused.resolved) << b.payload;
        // Dumping the text as a JSON value adds the quotes and escapes that the answer has.
        EXPECT_EQ(refused.json, daw::core::json::Value(b.rejection).dump()) << b.payload;
    }
    // The 8 comes from the call without a tempo map above, the last one accepted. The payload
    // refused for its clicks would have left 1e12.
    EXPECT_EQ(f.state->stored_metronome()->total_beats, 8.0) << "the last accepted call stays";
}

} // namespace
} // namespace korvanel::ui
