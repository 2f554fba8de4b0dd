/*
 * Renders small projects to real WAV files and checks frame counts, sample values, progress, error
 * texts and what stays on disk. The clips are constants or a sine of known level and the plug-ins
 * are fakes, so each expected value can be worked out by hand. Tests that depend on time use a
 * manual clock. Most go through the fixture's helper, which renders to a new file and reads it
 * back, while those that look at failures, cancels or progress call the render directly.
 */
#include "mixdown_rig.hpp"

#include "korvanel/project/document_identity_check.hpp"

#include "korvanel/mixdown/mixdown_render.hpp"

#include "daw/testing/allocation_trap.hpp"
#include "daw/testing/command_output.hpp"
#include "daw/testing/file_size_limit_child.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace korvanel::mixdown {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr float kMinus6Db = 0.501187f;   // 10^(-6/20)
constexpr float kCentre = 0.70710677f;  // the track pan law at the centre

// Shares the clip makers, the fake host and the render helper. A test registers its plug-ins at
// the host first, because a slot is looked up by its path when the render is prepared.
class MixdownRenderTest : public ::testing::Test {
protected:
    // One audio track "t" with one clip "c" from beat 0 for `beats`, playing `file`.
    project::Project one_clip(const fs::path& file, double beats = 1.0) {
        project::Project p = empty_project();
        p.model.tracks.push_back(audio_track("t", {audio_clip("c", 0, beats, file)}));
        return p;
    }
    // Only for projects whose first track is an audio track; std::get throws on another type.
    project::AudioTrack& track(project::Project& p) { return std::get<project::AudioTrack>(p.model.tracks[0]); }
    // A 1000 Hz tone at 48000 Hz takes 48 frames per cycle, so frame 12 falls on the crest. The
    // sampled peak is therefore 1, and the measured peak is the gain of the path.
    fs::path sine(const std::string& name, std::uint64_t frames = kFramesPerBeat) {
        return write_clip(folder_.path() / name, frames, [](std::uint64_t i) {
            const auto v = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
            return std::pair{v, v};
        });
    }
    fs::path constant(const std::string& name, float value, std::uint64_t frames = kFramesPerBeat) {
        return constant_clip(folder_.path() / name, frames, value);
    }
    // Renders to a name of its own on each call, so that one test can compare several results. It
    // checks with EXPECT because ASSERT cannot be used in a function that returns a value.
    RenderedFile render(const project::Project& p, OfflineRenderOptions options = {}, bool raw = false) {
        const fs::path out = folder_.path() / ("out-" + std::to_string(renders_++) + ".wav");
        auto outcome = Render{p, host_, options, raw}.into(out);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
        return read_rendered(out);
    }

    daw::testing::TemporaryFolder folder_{"mixdown"};
    FakePluginHost host_;
    int renders_ = 0;
};

// Each row breaks a rule and expects the full text. The order shows in rows that break two: the
// first has both a zero rate and an empty range, and the rate is reported.
TEST_F(MixdownRenderTest, RefusalsComeInOrderAndLeaveNoFile) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Range = std::optional<std::pair<double, double>>;
    struct Case {
        std::uint32_t rate;
        Range range;
        double tail;
        bool with_clip;
        std::string expected;
    };
    // At half a second per beat, 1e12 beats are 5e11 s, and 172800 beats are exactly 86400 s, so
    // only the half second of tail goes over the limit. With 1e308 the frame count is held at 2^64
    // - 1, which divided by 48000 gives about 3.843e14 s. The range of 0.00000001 beat is 0.00024
    // of a frame and so holds no sample.
    const Case cases[] = {
        {0, Range({2, 2}), 0, true, "invalid sample rate"},
        {kRate, Range({2, 2}), 0, true, "invalid export range: 2 .. 2"},
        {kRate, Range({3, 1}), 0, true, "invalid export range: 3 .. 1"},
        {kRate, Range({-1, 2}), 0, true, "invalid export range: -1 .. 2"},
        {kRate, Range({nan, 2}), 0, true, "invalid export range: NaN .. 2"},
        {kRate, Range({0, nan}), 0, true, "invalid export range: 0 .. NaN"},
        {kRate, Range({1.5, inf}), 0, true, "invalid export range: 1.5 .. inf"},
        {kRate, std::nullopt, 0, false, "project has no clips to render"},
        {kRate, Range({1, 1.00000001}), 0, true, "export range is shorter than one sample"},
        // 24 hours at most, range and tail together; a range end past 2^64
        // frames counts as 2^64 - 1 of them.
        {kRate, Range({0, 1}), 1e300, true, "render length 1e+300 s exceeds the longest render of 86400 s (24 hours)"},
        {kRate, Range({0, 1e12}), 0, true,
         "render length 5e+11 s exceeds the longest render of 86400 s (24 hours)"},
        {kRate, Range({0, 1e308}), 0, true,
         "render length 3.843071682e+14 s exceeds the longest render of 86400 s (24 hours)"},
        {kRate, Range({0, 172800}), 0.5, true,
         "render length 86400.5 s exceeds the longest render of 86400 s (24 hours)"},
    };
    const fs::path file = constant("clip.wav", 0.5f);
    // Never created by the test, so its absence at the end covers every refusal at once.
    const fs::path out_folder = folder_.path() / "out";
    for (const Case& c : cases) {
        project::Project p = c.with_clip ? one_clip(file) : empty_project();
        std::atomic<bool> cancel{false};
        auto outcome = render_project_to_wav(p, host_, {}, c.rate, {c.range, c.tail, 0.0}, out_folder / "mix.wav",
                                             cancel, {}, false);
        ASSERT_FALSE(outcome) << c.expected;
        EXPECT_EQ(outcome.error(), c.expected);
    }
    // A failed construction creates nothing either.
    project::Project p = one_clip(file);
    // The host has no plug-in under this path, which makes the render fail after its range has
    // been accepted.
    p.model.master_bus.effects.push_back(plugin_slot("eq", "/EQ.vst3"));
    auto outcome = Render{p, host_}.into(out_folder / "mix.wav");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "instantiate plugin eq: PluginError { kind: NotFound, message: \"no bundle at /EQ.vst3\" }");
    EXPECT_FALSE(fs::exists(out_folder));
}

// A MIDI clip counts as content and sets the length, although nothing plays it: half a beat gives
// 12000 silent frames.
TEST_F(MixdownRenderTest, MidiOnlyContentPassesAndRendersSilence) {
    project::Project p = empty_project();
    project::MidiTrack midi;
    midi.id = "m";
    midi.clips.push_back({.id = "mc", .start_beat = 0.0, .length_beats = 0.5});
    p.model.tracks.push_back(midi);
    const RenderedFile out = render(p);
    EXPECT_EQ(out.frames, kFramesPerBeat / 2);
    EXPECT_EQ(out.first_sound(), out.frames);
}

// Records the size of each block in a plug-in and each progress report, for a length that is not a
// multiple of the block.
TEST_F(MixdownRenderTest, BlocksOf1024FramesAndTheFirstAndLastProgress) {
    project::Project p = one_clip(constant("clip.wav", 0.5f));
    // The master's plug-in sees every block the mixer renders.
    auto frames = std::make_shared<std::vector<std::uint32_t>>();
    // Room for more than the three blocks expected, so the vector does not grow while the plug-in
    // is processing.
    frames->reserve(16);
    // The shared pointer is captured by value, so the record outlives the plug-in instances made
    // during the render.
    host_.add("/probe.vst3", [frames] {
        return FakePlugin::make({.process = [frames](daw::plugin_api::PluginProcessBlock& block) {
            frames->push_back(block.frames());
            return FakePlugin::pass_through()(block);
        }});
    });
    p.model.master_bus.effects.push_back(plugin_slot("probe", "/probe.vst3"));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    ManualRenderClock clock; // time stands still: only the first and the last report
    // The range is given in beats: 2500 divided by 24000 is the part of a beat that comes to 2500
    // frames.
    auto outcome = Render{p, host_, {{{0.0, 2'500.0 / kFramesPerBeat}}, 0.0, 0.0}}.into(
        folder_.path() / "mix.wav", clock, [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, MixdownOutcome::completed(2'500));
    // Two full blocks make 2048 frames, and the last takes the remaining 452.
    EXPECT_EQ(*frames, (std::vector<std::uint32_t>{1024, 1024, 452}));
    // No time passes, so the interval is never reached; the first report comes from the start and
    // the last from reaching the total.
    EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2'500}, {2'500, 2'500}}));
}

// Uses a clock that moves on by itself, so the spacing of the reports can be checked without
// waiting.
TEST_F(MixdownRenderTest, ProgressComesAtMostEvery50MsWithTheFirstAndTheLast) {
    project::Project p = one_clip(constant("clip.wav", 0.5f), 4.0);
    ManualRenderClock clock(7ms); // every reading of the clock moves it on
    std::vector<std::pair<std::uint64_t, RenderClock::TimePoint>> reports;
    std::uint64_t total = 0;
    auto outcome = Render{p, host_}.into(folder_.path() / "mix.wav", clock, [&](std::uint64_t done, std::uint64_t all) {
        reports.emplace_back(done, clock.peek());
        total = all;
    });
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(total, 4 * kFramesPerBeat);
    // With fewer than three reports the loop below would have no pair to check.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().first, 0u);
    EXPECT_EQ(reports.back().first, total);
    // Leaves out the gap before the last report, which is sent at the total however little time
    // has passed.
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_GE(reports[i].second - reports[i - 1].second, 50ms) << i;
        EXPECT_GT(reports[i].first, reports[i - 1].first) << i;
    }
    // 94 blocks, 7 ms each: about 13 reports in between.
    EXPECT_GE(reports.size(), 10u);
}

// Compares both the outcome and the file read back, so that a count that is reported but not
// written would show.
TEST_F(MixdownRenderTest, TheTailAddsWholeSecondsAfterTheRange) {
    const project::Project p = one_clip(constant("clip.wav", 0.5f));
    // One second adds 48000 frames to the 24000 of the clip, and half a second adds 24000. A
    // negative or NaN tail counts as none.
    const std::pair<double, std::uint64_t> cases[] = {
        {1.0, kFramesPerBeat + kRate},
        {0.5, kFramesPerBeat + kRate / 2},
        {-1.0, kFramesPerBeat},
        {std::numeric_limits<double>::quiet_NaN(), kFramesPerBeat},
    };
    for (const auto& [tail, frames] : cases) {
        // The same path is used for every case, so each render also replaces the file of the one
        // before.
        const fs::path out = folder_.path() / "tail.wav";
        auto outcome = Render{p, host_, {std::nullopt, tail, 0.0}}.into(out);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->total_frames, frames) << tail;
        EXPECT_EQ(read_rendered(out).frames, frames) << tail;
    }
}

// Peaks of a full-scale 1 kHz sine through one track: clip gain, pan, a send
// into a return whose plug-in doubles, and a folder.
TEST_F(MixdownRenderTest, GainPanSendsAndFoldersGiveTheExpectedLevels) {
    host_.add_gain("/double.vst3", 2.0f);
    const fs::path file = sine("sine.wav");
    struct Case {
        const char* name;
        std::function<void(project::Project&)> change;
        float left;
        float right;
    };
    // Every case starts from the clip at -6 dB. Centred, that is 0.501 times 0.707, about 0.354 on
    // each side. Panned right, the pan law no longer lowers the channel, which leaves 0.501 on the
    // right and nothing on the left.
    const Case cases[] = {
        {"clip at -6 dB, centred", [](project::Project&) {}, kMinus6Db * kCentre, kMinus6Db * kCentre},
        {"panned right", [&](project::Project& p) { track(p).pan = 1.0F; }, 0.0f, kMinus6Db},
        {"post-fader send at -6 dB into a doubling return",
         [&](project::Project& p) {
             // The dry path gives 0.354. The send takes that at -6 dB and the return doubles it,
             // which adds 0.354 times 1.002, so the sum is about 0.710.
             project::BusTrack bus = return_bus("fx", 0);
             bus.effects.push_back(plugin_slot("double", "/double.vst3"));
             p.model.return_buses.push_back(bus);
             track(p).sends.push_back({"fx", -6.0F, true});
         },
         kMinus6Db * kCentre * (1.0f + 2.0f * kMinus6Db), kMinus6Db * kCentre * (1.0f + 2.0f * kMinus6Db)},
        {"folder at -6 dB",
         [&](project::Project& p) {
             // The folder's -6 dB multiplies the clip's: 0.501 times 0.501 times 0.707 is about
             // 0.178.
             project::FolderBusTrack folder = folder_bus("group");
             folder.gain_db = -6.0F;
             p.model.folder_buses.push_back(folder);
             track(p).folder_bus_id = "group";
         },
         kMinus6Db * kMinus6Db * kCentre, kMinus6Db * kMinus6Db * kCentre},
        {"track routed to a named output, which the render does not have",
         [](project::Project& p) { p.model.mixer_routing.outputs["t"] = "out 3"; }, 0.0f, 0.0f},
        {"send to the master, not a return bus, is dropped",
         [&](project::Project& p) { track(p).sends.push_back({"__master__", 0.0F, true}); }, kMinus6Db * kCentre,
         kMinus6Db * kCentre},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so no change carries over to the next.
        project::Project p = one_clip(file);
        std::get<project::AudioTrack>(p.model.tracks[0]).clips[0].gain_db = -6.0F;
        c.change(p);
        const RenderedFile out = render(p);
        ASSERT_EQ(out.frames, kFramesPerBeat) << c.name;
        EXPECT_NEAR(out.peak(0), c.left, 1e-4f) << c.name;
        EXPECT_NEAR(out.peak(1), c.right, 1e-4f) << c.name;
    }
}

// A bounce plays its clips as they are: no strip, send, folder or automation.
TEST_F(MixdownRenderTest, RawModePlaysAtUnityGainCentredWithoutSendsFoldersOrAutomation) {
    host_.add_gain("/double.vst3", 2.0f);
    project::Project p = one_clip(sine("sine.wav"));
    project::AudioTrack& t = track(p);
    // From here on each setting would move the peak away from 1 if raw mode took it into account:
    // strip gain, pan, a folder at -6 dB, a doubled send and an automation lane.
    t.gain_db = -12.0F;
    t.pan = 1.0F;
    t.folder_bus_id = "group";
    t.sends.push_back({"fx", 0.0F, true});
    project::FolderBusTrack folder = folder_bus("group");
    folder.gain_db = -6.0F;
    p.model.folder_buses.push_back(folder);
    project::BusTrack bus = return_bus("fx", 0);
    bus.effects.push_back(plugin_slot("double", "/double.vst3"));
    p.model.return_buses.push_back(bus);
    project::AutomationClip lane{.id = "a", .target = {.track_id = "t", .kind = "gain"}, .start_beat = 0,
                                 .length_beats = 1, .points = {{0.0, 0.0, std::nullopt}}};
    p.model.arrangements[0].clips_by_track.push_back({.track_id = "t", .automation_clips = {lane}});

    // Both channels carry the clip unchanged (a strip never set has no pan law applied).
    const RenderedFile out = render(p, {}, true);
    EXPECT_NEAR(out.peak(0), 1.0f, 1e-4f);
    EXPECT_NEAR(out.peak(1), 1.0f, 1e-4f);
}

// An audio track's inserts sit on its bus, as live, in a bounce too.
TEST_F(MixdownRenderTest, AudioTrackInsertsAreRendered) {
    host_.add_gain("/double.vst3", 2.0f);
    project::Project p = one_clip(sine("sine.wav"));
    track(p).effects.push_back(plugin_slot("double", "/double.vst3"));
    // Both modes must double the clip. The normal one also passes the centred strip, so it gives 2
    // times 0.707, about 1.414, and raw gives 2. Both lie above full scale, which the float file
    // keeps.
    for (const bool raw : {false, true}) {
        const float strip = raw ? 1.0f : kCentre;
        const RenderedFile out = render(p, {}, raw);
        EXPECT_NEAR(out.peak(0), 2.0f * strip, 1e-4f) << raw;
        EXPECT_NEAR(out.peak(1), 2.0f * strip, 1e-4f) << raw;
    }
    // With the insert bypassed only the pan law is left, which shows that the doubling came from
    // the insert.
    track(p).effects[0].bypassed = true;
    EXPECT_NEAR(render(p).peak(0), kCentre, 1e-4f);
}

// A feedback delay on a return holds whatever the warm-up fed it; warmed on
// silence it starts the file exactly as without a warm-up.
TEST_F(MixdownRenderTest, TheWarmUpLeavesNoTraceInTheFile) {
    struct Echo {
        // Room for 100 stereo frames, as the samples are interleaved: what goes in comes back 100
        // frames later.
        std::vector<float> ring = std::vector<float>(2 * 100, 0.0f);
        std::size_t at = 0;
    };
    // Shared by all instances and atomic, so the blocks can be counted across the renders.
    auto processed = std::make_shared<std::atomic<std::uint64_t>>(0);
    host_.add("/echo.vst3", [processed] {
        // Made inside the factory, so that each instance starts with an empty ring and the second
        // render cannot hear the first.
        auto echo = std::make_shared<Echo>();
        return FakePlugin::make({.process = [echo, processed](daw::plugin_api::PluginProcessBlock& block) {
            processed->fetch_add(1);
            const auto out = block.audio_output().samples();
            const auto in = block.audio_input()->samples();
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Reads the old value before overwriting it; the output goes back into the ring,
                // so each repeat is 0.7 of the one before.
                out[i] = in[i] + 0.7f * echo->ring[echo->at];
                echo->ring[echo->at] = out[i];
                echo->at = (echo->at + 1) % echo->ring.size();
            }
            return std::expected<void, daw::plugin_api::PluginProcessError>{};
        }});
    });
    project::Project p = one_clip(sine("sine.wav"));
    project::BusTrack bus = return_bus("fx", 0);
    bus.effects.push_back(plugin_slot("echo", "/echo.vst3"));
    p.model.return_buses.push_back(bus);
    track(p).sends.push_back({"fx", 0.0F, true});

    const RenderedFile cold = render(p);
    // Takes the count of the cold render and sets it to zero, so the next count belongs to the
    // warm one alone.
    const std::uint64_t cold_blocks = processed->exchange(0);
    ManualRenderClock clock;
    const fs::path warm_path = folder_.path() / "warm.wav";
    // The third option is the warm-up, here half a second.
    auto outcome = Render{p, host_, {std::nullopt, 0.0, 0.5}}.into(warm_path, clock);
    ASSERT_TRUE(outcome) << outcome.error();
    // Half a second in 50 steps is one sleep, and one extra block for the plug-in, every 10 ms.
    EXPECT_EQ(clock.sleeps, 50);
    EXPECT_EQ(processed->load(), cold_blocks + 50) << "the warm-up ran the plug-in";
    const RenderedFile warm = read_rendered(warm_path);
    ASSERT_EQ(warm.frames, cold.frames);
    // Compares the first 1024 stereo frames for exact equality; a tolerance could hide a faint
    // rest of the warm-up in the echo.
    EXPECT_EQ(std::vector<float>(warm.samples.begin(), warm.samples.begin() + 2 * 1024),
              std::vector<float>(cold.samples.begin(), cold.samples.begin() + 2 * 1024));
}

// Far more automation values before the range start than one schedule
// hands out: the first block plays the last of them.
TEST_F(MixdownRenderTest, TheFirstBlockPlaysTheLastAutomationValueBeforeTheStart) {
    // The clip lasts 12 beats, so it still sounds in the range rendered, after the automation has
    // ended.
    project::Project p = one_clip(constant("clip.wav", 0.5f, 12 * kFramesPerBeat), 12.0);
    project::AutomationClip dense{.id = "dense", .target = {.track_id = "t", .kind = "gain"}, .start_beat = 0,
                                  .length_beats = 10};
    // Points every 0.001 beat from 0 to 9.998, alternating between two values that differ from the
    // final 0.5. A render that stopped somewhere among them would start at the wrong gain.
    for (int k = 0; k < 9'999; ++k) dense.points.push_back({k * 0.001, k % 2 == 0 ? 0.2 : 0.9, std::nullopt});
    dense.points.push_back({9.999, 0.5, std::nullopt});
    // Copied before the automation is added, so the two projects differ in nothing but their
    // lanes.
    project::Project reference = p;
    p.model.arrangements[0].clips_by_track.push_back({.track_id = "t", .automation_clips = {dense}});
    project::AutomationClip single = dense;
    // One point with the value the dense lane ends on, which gives the level to expect without any
    // chasing through many points.
    single.points = {{0.0, 0.5, std::nullopt}};
    reference.model.arrangements[0].clips_by_track.push_back({.track_id = "t", .automation_clips = {single}});

    // Starts one beat after the lane's end at beat 10, so every point lies before the first block.
    const OfflineRenderOptions range{{{11.0, 12.0}}, 0.0, 0.0};
    const RenderedFile chased = render(p, range);
    const RenderedFile expected = render(reference, range);
    ASSERT_EQ(chased.frames, expected.frames);
    // Guards the comparison below, which two silent files would pass.
    EXPECT_NE(expected.left(0), 0.0f);
    EXPECT_EQ(std::vector<float>(chased.samples.begin(), chased.samples.begin() + 2 * 1024),
              std::vector<float>(expected.samples.begin(), expected.samples.begin() + 2 * 1024));
}

// Runs with the cancel already set, so the render stops as early as it can, once without and once
// with a plug-in.
TEST_F(MixdownRenderTest, ACancelLeavesTheFileAtThePathAsItWas) {
    host_.add_gain("/unity.vst3", 1.0f);
    for (const bool with_plugin : {false, true}) {
        project::Project p = one_clip(constant("clip.wav", 0.5f));
        // With a plug-in the cancel is seen during the warm-up.
        if (with_plugin) p.model.master_bus.effects.push_back(plugin_slot("unity", "/unity.vst3"));
        const fs::path out = folder_.path() / "mix.wav";
        std::ofstream(out, std::ios::binary) << "the mix of yesterday";
        std::atomic<bool> cancel{true};
        // Asks for a warm-up of 1.5 seconds, long enough for the cancel to be seen in it.
        auto outcome = render_project_to_wav(p, host_, {}, kRate, {std::nullopt, 0.0, 1.5}, out, cancel, {}, false);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, MixdownOutcome::cancelled());
        EXPECT_EQ(file_bytes(out), "the mix of yesterday");
        // The listing also shows that no temporary file is left over.
        EXPECT_EQ(folder_entries(folder_.path()), (std::vector<std::string>{"clip.wav", "mix.wav"}));
    }
}

// libsndfile reports a write cut short only by its count (its close then
// answers success): the render must fail and keep the old file.
TEST_F(MixdownRenderTest, AFailedWriteReportsTheSystemErrorAndKeepsTheOldFile) {
    // 20 beats are 480000 frames of 8 bytes, about 3.8 MB, which is well past the limit of 1 MiB
    // set below.
    const project::Project p = one_clip(constant("clip.wav", 0.5f, 20 * kFramesPerBeat), 20.0);
    const fs::path out = folder_.path() / "mix.wav";
    std::ofstream(out, std::ios::binary) << "the mix of yesterday";
    const std::string error = daw::testing::run_with_file_size_limit(1 << 20, [&]() -> std::string {
        auto outcome = Render{p, host_}.into(out);
        // The result is turned into text because the function run under the limit hands back a
        // string.
        return outcome ? "completed" : outcome.error();
    });
    EXPECT_TRUE(error.starts_with("write wav: ")) << error;
    // The system's own words for the limit being hit, so the cause has to survive up to the
    // caller.
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(file_bytes(out), "the mix of yesterday");
    EXPECT_EQ(folder_entries(folder_.path()), (std::vector<std::string>{"clip.wav", "mix.wav"}));
}

// Covers the two ways the path itself can be unusable: a folder in its place, and a plain file
// where its parent should be.
TEST_F(MixdownRenderTest, AFolderAtThePathIsRefusedBeforeAnythingIsRendered) {
    auto processed = std::make_shared<std::atomic<std::uint64_t>>(0);
    host_.add("/probe.vst3", [processed] {
        return FakePlugin::make({.process = [processed](daw::plugin_api::PluginProcessBlock& block) {
            processed->fetch_add(1);
            return FakePlugin::pass_through()(block);
        }});
    });
    project::Project p = one_clip(constant("clip.wav", 0.5f));
    p.model.master_bus.effects.push_back(plugin_slot("probe", "/probe.vst3"));
    const fs::path out = folder_.path() / "mix.wav";
    fs::create_directory(out);
    // The warm-up is asked for on purpose, so that a check made only after it would show up as
    // processed blocks.
    auto outcome = Render{p, host_, {std::nullopt, 0.0, 1.0}}.into(out);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "create wav " + out.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(processed->load(), 0u);

    // "clip.wav" is a file, so the folder that should hold the mix cannot be created.
    auto blocked = Render{p, host_}.into(folder_.path() / "clip.wav" / "mix.wav");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("create export dir " + (folder_.path() / "clip.wav").string() + ": "))
        << blocked.error();
}

// The file is written as RF64, which stays plain RIFF/WAVE below 4 GiB (with
// room kept for the 64-bit sizes past it), read by sox and ffprobe as
// two-channel 32-bit float at the render rate.
TEST_F(MixdownRenderTest, IndependentReadersSeeATwoChannelFloatWaveFile) {
    const project::Project p = one_clip(constant("clip.wav", 0.5f));
    const fs::path out = folder_.path() / "mix.wav";
    ASSERT_TRUE((Render{p, host_}.into(out)));
    // The first 16 bytes hold the container's name at byte 0 and the name of the first chunk at
    // byte 12.
    const std::string header = file_bytes(out).substr(0, 16);
    EXPECT_EQ(header.substr(0, 4), "RIFF");
    EXPECT_EQ(header.substr(12, 4), "JUNK") << "a plain WAV writer, whose sizes wrap past 4 GiB";
    // The two tools agree on two channels, 48000 Hz and 32-bit float; soxi also gives the 24000
    // frames of one beat.
    EXPECT_EQ(daw::testing::soxi_and_ffprobe_description(out),
              "2\n48000\n24000\n32\nFloating Point PCM\npcm_f32le,48000,2\n");
}

// Two crossfades lead into clip "b" with different lengths, so the level during the fade tells
// which one was used.
TEST_F(MixdownRenderTest, OnlyTheFirstCrossfadeNamingAClipSetsItsFadeIn) {
    project::Project p = empty_project();
    // The track has no clips of its own; the clip comes from the arrangement entry, which is also
    // where the crossfades are.
    p.model.tracks.push_back(audio_track("t", {}));
    project::ArrangementClipsForTrack entry{.track_id = "t"};
    entry.audio_clips.push_back(audio_clip("b", 0, 4, constant("one.wav", 1.0f, 4 * kFramesPerBeat)));
    entry.audio_crossfades = {{"x1", "ghost", "b", 1.0, project::FadeCurve::Linear},
                              {"x2", "ghost", "b", 2.0, project::FadeCurve::Linear}};
    p.model.arrangements[0].clips_by_track.push_back(entry);
    // Half a beat into a one-beat linear fade.
    const RenderedFile out = render(p, {}, true);
    // The one-beat fade of "x1" is halfway here; the two-beat fade of "x2" would give 0.25.
    EXPECT_NEAR(out.left(kFramesPerBeat / 2), 0.5f, 1e-4f);
    // Two beats in, the fade is over and the clip plays at its full level.
    EXPECT_NEAR(out.left(2 * kFramesPerBeat), 1.0f, 1e-4f);
}

// The two clips have different levels, 0.25 and 1, so the peak names the one that played; both
// together would give 1.25.
TEST_F(MixdownRenderTest, ArrangementClipsWinOverTheTracksOwnUnlessThereAreNone) {
    project::Project p = one_clip(constant("own.wav", 0.25f));
    project::ArrangementClipsForTrack entry{.track_id = "t"};
    entry.audio_clips.push_back(audio_clip("arranged", 0, 1, constant("arranged.wav", 1.0f)));
    p.model.arrangements[0].clips_by_track.push_back(entry);
    EXPECT_NEAR(render(p, {}, true).peak(0), 1.0f, 1e-4f);
    // The entry stays in place but has no audio clips, which is enough for the track's own clip to
    // play again.
    p.model.arrangements[0].clips_by_track[0].audio_clips.clear();
    EXPECT_NEAR(render(p, {}, true).peak(0), 0.25f, 1e-4f);
}

// Clips are the mixer's sources by id: two tracks' clips of one id would play
// as one, unless the later one is renamed first, as every document read does.
TEST_F(MixdownRenderTest, TwoTracksClipsOfOneIdBothPlayOnceTheLaterIsRenamed) {
    project::Project p = empty_project();
    const fs::path tone = constant("tone.wav", 0.25f);
    // Both tracks use the same clip id and the same file, so the peak alone tells whether one or
    // two are sounding.
    p.model.tracks.push_back(audio_track("a", {audio_clip("same", 0, 1, tone)}));
    p.model.tracks.push_back(audio_track("b", {audio_clip("same", 0, 1, tone)}));
    EXPECT_NEAR(render(p, {}, true).peak(0), 0.25f, 1e-4f) << "one source replaced the other";
    // One id was changed: the first track keeps its own and the second gets a new one.
    ASSERT_EQ(project::repair_duplicate_audio_clip_ids(p.model).size(), 1u);
    // Now both play, and 0.25 twice makes 0.5.
    EXPECT_NEAR(render(p, {}, true).peak(0), 0.5f, 1e-4f);
}

// From the first block to the last nothing is allocated: mixer, clip sources
// and file writes all work in what was prepared before.
TEST_F(MixdownRenderTest, TheBlockLoopOfAnAudioProjectAllocatesNothing) {
    // Eight beats give 188 blocks, so the loop runs for a while under the guard.
    project::Project p = one_clip(sine("sine.wav", 8 * kFramesPerBeat), 8.0);
    // Fades at both ends and a send to a return bring more of the mixer's work under the check
    // than a plain clip would.
    track(p).clips[0].fade_in_samples = 480;
    track(p).clips[0].fade_out_samples = 480;
    track(p).sends.push_back({"fx", -6.0F, false});
    p.model.return_buses.push_back(return_bus("fx", 0));
    // Held as optionals because they have to begin and end inside the progress callback, not with
    // a scope of the test.
    std::optional<daw::testing::ExpectNoAllocation> guard;
    std::optional<daw::testing::RealtimeSection> section;
    ManualRenderClock clock;
    auto outcome = Render{p, host_}.into(folder_.path() / "mix.wav", clock, [&](std::uint64_t done, std::uint64_t total) {
        // The first report comes before any block is done, so preparing the render may still
        // allocate.
        if (done == 0) {
            guard.emplace();
            section.emplace();
        } else if (done == total) {
            // Ended in the reverse order of their start, and before the rest of the render, where
            // closing the file may allocate again.
            section.reset();
            guard.reset();
        }
    });
    ASSERT_TRUE(outcome) << outcome.error();
    // Still set if the report at the total never came, in which case the guard would not have
    // ended where intended.
    EXPECT_FALSE(section.has_value());
}

} // namespace
} // namespace korvanel::mixdown
