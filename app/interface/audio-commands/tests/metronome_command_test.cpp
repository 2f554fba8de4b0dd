/*
 * Turns metronome settings into clicks at sample positions and checks what then reaches the audio
 * engine. The click list is worked out from the total beats, the tempo map and the time
 * signatures, and is refused as a whole when it would pass a fixed cap. Enabling the metronome
 * builds that list, sends it to the engine held by the state, and keeps the arguments for a later
 * engine once they were sent. An engine therefore has to be stored in the state before a send can
 * succeed. The last test covers reading such arguments from JSON.
 */
#include "korvanel/audio_commands/metronome_command.hpp"

#include <gtest/gtest.h>

#include "daw/core/json_parse.hpp"
#include "daw/transport/transport_json.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

namespace korvanel::audio_commands {
namespace {

using daw::engine::MetronomeClick;
using daw::transport::TempoPoint;
using daw::transport::TimeSignaturePoint;
namespace json = daw::core::json;

// Builds the common starting point: enabled, 120 bpm and a single tempo point at beat 0. An empty
// signature list leaves the map unset, so the bar length then comes from beats_per_bar, whose
// default puts the next bar at beat 4 in the cases below.
MetronomeArguments at_120(std::optional<double> total_beats, std::vector<TimeSignaturePoint> signatures = {}) {
    MetronomeArguments arguments;
    arguments.enabled = true;
    arguments.bpm = 120.0;
    arguments.tempo_map = std::vector<TempoPoint>{{0.0, 120.0}};
    // Guarded so that "no signatures" stays an unset map rather than a present but empty one.
    if (!signatures.empty()) arguments.time_signature_map = std::move(signatures);
    arguments.total_beats = total_beats;
    return arguments;
}

// At 120 bpm and 48 kHz a quarter note lasts 24000 samples.
constexpr std::uint64_t kQuarter = 24'000;

TEST(MetronomeClickList, FollowsBarsAndSignatures) {
    struct Case {
        const char* name;
        MetronomeArguments arguments;
        std::vector<MetronomeClick> clicks;
    };
    MetronomeArguments no_bar_length = at_120(2.0);
    no_bar_length.beats_per_bar = 0; // counts as 1: every beat starts a bar
    // bpm is still 120 here, so the empty result shows that bpm alone does not produce clicks.
    MetronomeArguments no_tempo = at_120(4.0);
    no_tempo.tempo_map.reset();
    // A total counts quarter notes, while clicks follow the signature's denominator. In six-eight
    // a click falls every 12000 samples, so 2.5 quarters reach 60000 and hold six clicks; the next
    // bar would start at 3 quarters and is left out. The flag marks the first click of a bar.
    const std::vector<Case> cases = {
        {"no total beats", at_120(std::nullopt), {}},
        {"zero total beats", at_120(0.0), {}},
        {"no tempo points", no_tempo, {}},
        {"six-eight",
         at_120(2.5, {{0, 6, 8}}),
         {{0, true}, {12'000, false}, {24'000, false}, {36'000, false}, {48'000, false}, {60'000, false}}},
        {"a click at exactly the total is kept",
         at_120(4.0),
         {{0, true}, {kQuarter, false}, {2 * kQuarter, false}, {3 * kQuarter, false}, {4 * kQuarter, true}}},
        {"one beat per bar", no_bar_length, {{0, true}, {kQuarter, true}, {2 * kQuarter, true}}},
    };
    for (const Case& c : cases) {
        auto clicks = metronome_click_list(c.arguments, 48'000);
        ASSERT_TRUE(clicks) << c.name << ": " << clicks.error();
        EXPECT_EQ(*clicks, c.clicks) << c.name;
    }
    // A sample rate of 0 gives a successful but empty list, not an error.
    EXPECT_TRUE(metronome_click_list(at_120(4.0), 0)->empty());
}

TEST(MetronomeClickList, TheTempoMapMovesTheClicks) {
    MetronomeArguments arguments = at_120(2.0);
    // The tempo halves at beat 1. The first beat lasts 24000 samples and the second 48000, so the
    // third click falls at 72000.
    arguments.tempo_map = std::vector<TempoPoint>{{0.0, 120.0}, {1.0, 60.0}};
    auto clicks = metronome_click_list(arguments, 48'000);
    ASSERT_TRUE(clicks);
    ASSERT_EQ(clicks->size(), 3u);
    EXPECT_EQ((*clicks)[1].position, kQuarter);
    EXPECT_EQ((*clicks)[2].position, kQuarter + 2 * kQuarter); // the second beat at half the tempo
}

TEST(MetronomeClickList, MoreClicksThanTheCapAreRefusedBeforeAnyIsBuilt) {
    // Beats 0 to 1048575 inclusive: exactly the cap.
    auto at_cap = metronome_click_list(at_120(1'048'575.0), 48'000);
    ASSERT_TRUE(at_cap);
    EXPECT_EQ(at_cap->size(), kMaxMetronomeClicks);

    struct Case {
        const char* name;
        MetronomeArguments arguments;
    };
    // The last row passes the cap through the signature, not the total. With a denominator of
    // 2147483648 a quarter note holds 536870912 clicks, so 1000 quarters would need about 537
    // billion.
    const Case cases[] = {
        {"one click more", at_120(1'048'576.0)},
        {"a total without bound", at_120(1e12)},
        {"tiny beats", at_120(1'000.0, {{0, 4, 2'147'483'648u}})},
    };
    for (const Case& c : cases) {
        auto refused = metronome_click_list(c.arguments, 48'000);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error(), "metronome click list exceeds 1048576 clicks") << c.name;
    }
}

TEST(MetronomeSetEnabled, SendsToTheEngineAndNothingWhenTheListIsRefused) {
    audio_engine::AudioEngineState state;
    // With no engine stored yet, a valid list still fails.
    EXPECT_EQ(metronome_set_enabled(state, at_120(4.0)).error(), "audio engine not started");
    state.store_engine(audio_engine::testing::start_fake_engine(audio_engine::testing::fake_backend_with_output()));
    EXPECT_TRUE(metronome_set_enabled(state, at_120(4.0)));
    MetronomeArguments slow = at_120(4.0);
    // The tempo map stays at 120, so an unusually low bpm beside it must not stop the send.
    slow.bpm = 0.5;
    EXPECT_TRUE(metronome_set_enabled(state, slow));

    // The ring holds 55 ordinary commands; two went out above. A refused list
    // sends nothing, so exactly 53 more fit afterwards.
    EXPECT_EQ(metronome_set_enabled(state, at_120(1e12)).error(), "metronome click list exceeds 1048576 clicks");
    for (int i = 0; i < 53; ++i) ASSERT_TRUE(state.send(daw::engine::MasterCommand::SetMasterGain{1.0f})) << i;
    // The 54th send after the refusal must fail, which proves that the ring was full and that the
    // refused list took no slot. The count relies on the fake engine not emptying the ring in
    // between.
    EXPECT_FALSE(state.send(daw::engine::MasterCommand::SetMasterGain{1.0f}));
}

TEST(MetronomeSetEnabled, OnlyASentMetronomeIsKeptForTheNextEngine) {
    audio_engine::AudioEngineState state;
    ASSERT_FALSE(metronome_set_enabled(state, at_120(4.0)));
    EXPECT_FALSE(state.stored_metronome()) << "no engine took it";
    state.store_engine(audio_engine::testing::start_fake_engine(audio_engine::testing::fake_backend_with_output()));
    // The total of 8 differs from the attempts before and after, so the stored value tells which
    // call left it.
    ASSERT_TRUE(metronome_set_enabled(state, at_120(8.0)));
    ASSERT_FALSE(metronome_set_enabled(state, at_120(1e12)));
    ASSERT_TRUE(state.stored_metronome());
    EXPECT_EQ(state.stored_metronome()->total_beats, 8.0) << "the refused list left the last sent one";
}

TEST(MetronomeArgumentsReading, TextForANumberAndATempoPointWithoutBeatAreRefused) {
    const json::ReadContext arguments{json::ReadMode::argument};
    auto bpm = json::read<double>(*json::parse(R"("fast")"), arguments);
    ASSERT_FALSE(bpm);
    EXPECT_EQ(bpm.error().display(), R"(invalid type: string "fast", expected f64)");
    // Being optional does not soften the reading: a malformed point is an error and does not turn
    // into an unset map.
    auto points = json::read<std::optional<std::vector<TempoPoint>>>(*json::parse(R"([{"bpm": 90}])"), arguments);
    ASSERT_FALSE(points);
    EXPECT_EQ(points.error().display(), "missing field `beat`");
}

} // namespace
} // namespace korvanel::audio_commands
