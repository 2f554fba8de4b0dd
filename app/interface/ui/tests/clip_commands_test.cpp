// The audio clip commands through the dispatcher, over an engine on the fake
// back end whose blocks the test renders. The pool has one thread, so a test
// can hold it and see that clip jobs never wait on each other's threads.

#include "media_app.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/engine_start.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/audio_engine/testing/master_routing.hpp"
#include "korvanel/audio_engine/transport_mirror.hpp"

#include "daw/engine/meter_registry.hpp"
#include "daw/testing/sox_frame_count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio_engine::AudioEngineState;
using testing::MediaApp;
using testing::quoted;

// Drives the clip commands from registration to removal and listens to the result, by rendering
// blocks of a fake back end and comparing samples. A command answers first and its clip job runs
// later on the pool, so tests call settle() before they look at the state or the sound. Audio
// moves only when pump() renders a block. Further tests cover a job overtaken by an engine
// restart, a full command ring, analyses of part of a file, and reversed copies read back through
// sox.
constexpr std::uint32_t kEngineRate = 48'000;
constexpr std::uint64_t kTakeFrames = 48'000; // one second: two beats at 120 bpm

// A pure function of frame and channel, so a test can work out the expected sample at a given
// position. The channels differ in level and frequency, which makes swapped or shifted audio
// visible.
double take_sample(std::uint64_t frame, int channel) {
    return channel == 0 ? 0.5 * std::sin(0.01 * double(frame)) : 0.25 * std::cos(0.003 * double(frame));
}

// The samples of a WAV file as sox reads them.
std::vector<float> sox_samples(const fs::path& file) {
    // The unique_ptr closes the pipe on leaving the function and skips pclose when popen gave
    // null.
    std::unique_ptr<FILE, int (*)(FILE*)> sox(::popen(("sox '" + file.string() + "' -t f32 - 2>/dev/null").c_str(), "r"),
                                              ::pclose);
    std::vector<float> samples;
    float buffer[1024];
    // fread counts whole floats and gives 0 at the end or on an error. If sox cannot run, the
    // result is empty and the caller's check of the size fails.
    for (std::size_t n; sox != nullptr && (n = std::fread(buffer, sizeof(float), 1024, sox.get())) > 0;) {
        samples.insert(samples.end(), buffer, buffer + n);
    }
    return samples;
}

class ClipCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The take must be on disk before a command names it.
        testing::write_stereo(take, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kEngineRate, kTakeFrames, take_sample);
        start_engine();
    }

    // Also called in the middle of a test to act as a restart: it replaces the engine in the same
    // state and routes it afresh. The block rendered at the end lets the new engine take in the
    // routing.
    void start_engine() {
        audio_engine::store_started_engine(*state, audio_engine::testing::start_fake_engine(backend));
        auto [routing, ports] = audio_engine::testing::master_to_main();
        ASSERT_TRUE(state->apply_output_routing(std::move(routing), std::move(ports)));
        (void)pump(256);
    }
    std::vector<float> pump(std::uint32_t frames) {
        // Asked anew for each block, because start_engine may have put another engine into the
        // state.
        const auto device =
            state->with_engine([](const daw::engine::AudioEngine* engine) { return engine->resolved_device_id(); });
        // Two interleaved channels, so every size and index into a rendering is twice the frame
        // count.
        std::vector<float> out(2 * frames, 0.0f);
        (void)backend->pump(device, frames, out);
        return out;
    }
    std::vector<float> play_from_start() {
        EXPECT_EQ(audio_engine::dispatch_audio_mirror(playback::audio_intent::Play{.seconds = 0.0}, *state),
                  std::nullopt);
        std::vector<float> rendered;
        // 48,000 frames are 187.5 blocks of 256, so 188 are rendered and the resize below cuts the
        // last 128 frames. All renderings thus have one length and can be compared sample by
        // sample.
        while (rendered.size() < 2 * kTakeFrames) {
            const std::vector<float> block = pump(256);
            rendered.insert(rendered.end(), block.begin(), block.end());
        }
        rendered.resize(2 * kTakeFrames);
        (void)audio_engine::dispatch_audio_mirror(playback::audio_intent::Stop{}, *state);
        (void)pump(256);
        return rendered;
    }
    // Lets every clip job queued so far run: the one pool thread runs one
    // waiting job per round, and a clip's next job is queued when its last ends.
    void settle() {
        for (int round = 0; round < 8; ++round) {
            // A new promise per round, as a promise can be set once. The lambda holds it by
            // reference, so the wait below must finish before the round ends.
            std::promise<void> done;
            ASSERT_TRUE(app.handle().tasks().spawn([&](const shell::TaskToken&) { done.set_value(); }));
            // The time limit turns a pool thread that is still held into a failure instead of a
            // hang.
            ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
        }
        (void)pump(256);
    }

    // Two beats at 120 bpm last one second, exactly the length of the take. The text ends with the
    // two braces that the bus test cuts off to add members.
    std::string clip_input(const std::string& clip_id = "clip") const {
        return R"({"input":{"clipId":")" + clip_id + R"(","trackId":"track","audioFile":{"source":"absolute","path":)" +
               quoted(take) + R"(},"startBeat":0,"lengthBeats":2,"bpm":120}})";
    }
    // Everything but the gain matches clip_input, so a change in level can come from the gain
    // alone.
    static std::string shape(double gain_db) {
        return R"({"input":{"clipId":"clip","gainDb":)" + std::to_string(gain_db) +
               R"(,"startBeat":0,"lengthBeats":2,"bpm":120}})";
    }
    // "null" says that the command was accepted, not that its clip job has run or succeeded.
    void call_null(const std::string& command, const std::string& payload) {
        const auto outcome = app.call(command, payload);
        EXPECT_TRUE(outcome.resolved && outcome.json == "null") << command << ": " << outcome.json;
    }

    // Back end and state come before the app, whose callback registers the state.
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend = audio_engine::testing::fake_backend_with_output(kEngineRate);
    std::shared_ptr<AudioEngineState> state = std::make_shared<AudioEngineState>();
    MediaApp app{{},
                 [this](shell::AppBuilder& builder) {
                     builder.manage(state);
                     builder.manage(std::make_shared<daw::engine::MeterRegistry>());
                 },
                 shell::TaskPoolOptions{.max_threads = 1}};
    fs::path take = app.root() / "take.wav";
};

// A clip sent to a bus that does not exist is refused at once, before its
// job is queued, and never registered.
TEST_F(ClipCommands, ARegistrationTargetingABusThatDoesNotExistIsRefusedWhole) {
    const std::string input = clip_input();
    // Drops the closing "}}", appends the member inside "input" and closes both objects again.
    const auto with = [&](const std::string& member) { return input.substr(0, input.size() - 2) + "," + member + "}}"; };
    struct Case {
        const char* member;
        const char* refusal;
    };
    // The first case pairs a valid send with a bad one and must fail as a whole. Index 16 is the
    // first outside the range; 15 is accepted further down.
    const Case cases[] = {
        {R"("trackSends":[{"returnIndex":0,"gainDb":0,"postFader":true},{"returnIndex":200,"gainDb":0,"postFader":true}])",
         "return bus index out of range: 200"},
        {R"("trackSends":[{"returnIndex":16,"gainDb":0,"postFader":false}])", "return bus index out of range: 16"},
        {R"("folderIndex":99)", "folder bus index out of range: 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const auto outcome = app.call("register_audio_clip", with(c.member));
        EXPECT_FALSE(outcome.resolved);
        EXPECT_EQ(outcome.json, quoted(c.refusal));
        // A job queued by mistake would have run by the end of this, so the check after it means
        // something.
        settle();
        EXPECT_FALSE(state->clip_source_id("clip").has_value());
    }
    call_null("register_audio_clip", with(R"("trackSends":[{"returnIndex":15,"gainDb":0,"postFader":true}],"folderIndex":15)"));
    settle();
    EXPECT_TRUE(state->clip_source_id("clip").has_value());
}

TEST_F(ClipCommands, RegistrationAnswersAtOnceAndUnregistrationLeavesNoSource) {
    call_null("register_audio_clip", clip_input());
    settle();
    EXPECT_TRUE(state->clip_source_id("clip").has_value());
    const auto rendered = play_from_start();
    // The take peaks at 0.5 on the left. The threshold only separates a sounding clip from silence
    // and does not check the level.
    EXPECT_GT(*std::max_element(rendered.begin(), rendered.end()), 0.1f);

    call_null("unregister_audio_clip", R"({"clipId":"clip"})");
    settle();
    EXPECT_FALSE(state->clip_source_id("clip").has_value());

    // At once one after the other: the unregistration runs after the registration.
    call_null("register_audio_clip", clip_input("quick"));
    call_null("unregister_audio_clip", R"({"clipId":"quick"})");
    settle();
    EXPECT_FALSE(state->clip_source_id("quick").has_value());
    const auto silent = play_from_start();
    // Exact zeros are expected, as no source may be left to add even a trace.
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(ClipCommands, ShapeUpdatesTakeEffectInTheOrderSent) {
    call_null("register_audio_clip", clip_input());
    settle();
    // The same clip at 0 dB is the yardstick for the levels below, so it is rendered before the
    // gain is changed.
    const std::vector<float> unity = play_from_start();
    const auto level = [&](const std::vector<float>& rendered) {
        // Past the strip's settling, against the clip at 0 dB.
        double sum = 0.0, reference = 0.0;
        // A quarter of the samples is 12,000 frames, or 0.25 seconds, skipped in both renderings
        // alike.
        for (std::size_t i = rendered.size() / 4; i < rendered.size(); ++i) {
            sum += std::abs(rendered[i]);
            reference += std::abs(unity[i]);
        }
        return sum / reference;
    };
    // The two runs send the same gains in opposite orders, so the last one sent must decide: -20
    // dB is 10^(-20/20) = 0.1, and 0 dB is 1.
    for (const auto& [gains, expected] : {std::pair{std::vector<double>{0.0, -6.0, -20.0}, 0.1},
                                          std::pair{std::vector<double>{-20.0, -6.0, 0.0}, 1.0}}) {
        // No settle between the updates, so that several can be waiting at once and their order is
        // put to the test.
        for (double gain : gains) call_null("update_audio_clip_shape", shape(gain));
        settle();
        EXPECT_NEAR(level(play_from_start()), expected, 1e-3) << gains.back();
    }
    // A placement later in the song: the clip's first beat is silent.
    call_null("update_audio_clip_placement",
              R"({"input":{"clipId":"clip","startBeat":1,"lengthBeats":1,"bpm":120}})");
    settle();
    const auto moved = play_from_start();
    // Beat 1 starts at frame 24,000 at 120 bpm. Stopping at 23,000 leaves a margin of 1,000
    // frames, and the factor 2 counts both channels.
    EXPECT_TRUE(std::all_of(moved.begin(), moved.begin() + 2 * 23'000, [](float v) { return v == 0.0f; }));
}

TEST_F(ClipCommands, ARegistrationQueuedBeforeAnEngineRestartDoesNothing) {
    // The pool's one thread is held, so the registration waits in the queue.
    std::promise<void> release;
    // A shared future can be copied into the task, which then holds its own handle to wait on.
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(app.handle().tasks().spawn([released](const shell::TaskToken&) { released.wait(); }));
    call_null("register_audio_clip", clip_input());
    // The restart happens while the registration is still queued, so its job finds another engine
    // than the one it was sent for.
    start_engine();
    // Must come before settle(), whose tasks need the thread that is being held.
    release.set_value();
    settle();
    EXPECT_FALSE(state->clip_source_id("clip").has_value());
}

TEST_F(ClipCommands, ARegistrationIntoARingThatStaysFullLeavesNothingAndIsReported) {
    // Subscribed before the call, so that the error event cannot slip by unseen.
    auto events = app.handle().events().subscribe(64, std::vector<std::string>{"audio:"});
    // Sends until the ring refuses a command. No block is rendered until settle(), so nothing
    // empties it and the registration keeps meeting a full ring.
    while (state->send(daw::engine::MasterCommand::SetMasterGain{1.0f})) {
    }
    call_null("register_audio_clip", clip_input());
    const auto event = events->next(30s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->name, "audio:clip-register-error");
    EXPECT_EQ(event->payload, R"({"clip":"clip","message":"audio command queue is full"})");
    // Its closing block also drains the ring, which the second registration below relies on.
    settle();
    EXPECT_FALSE(state->clip_source_id("clip").has_value());

    // Once the ring drains, the same registration completes.
    call_null("register_audio_clip", clip_input());
    settle();
    EXPECT_TRUE(state->clip_source_id("clip").has_value());
}

TEST_F(ClipCommands, AnalysesWorkOnTheClipsUsedRegion) {
    const auto region = [&](const std::string& rest) {
        return R"({"input":{"audioFile":{"source":"absolute","path":)" + quoted(take) + "}" + rest + "}}";
    };
    struct Case {
        std::string rest;
        std::string answer;
    };
    // The take has 48,000 frames. An offset at its end leaves nothing, which is an answer and not
    // an error. From 47,000 a length of 5,000 is cut to 1,000, and an offset of -1,000 spends
    // 1,000 of its 3,000 frames before the file begins, leaving 2,000.
    const Case peaks[] = {
        {R"(,"sourceOffsetSamples":48000)", R"({"peakLinear":0.0,"analyzedFrames":0})"},
        {R"(,"sourceOffsetSamples":47000,"lengthSamples":5000)", R"("analyzedFrames":1000})"},
        {R"(,"sourceOffsetSamples":-1000,"lengthSamples":3000)", R"("analyzedFrames":2000})"},
        {"", R"("analyzedFrames":48000})"},
    };
    for (const Case& c : peaks) {
        SCOPED_TRACE(c.rest);
        const auto outcome = app.call("analyze_audio_clip_peak", region(c.rest));
        EXPECT_TRUE(outcome.resolved);
        EXPECT_NE(outcome.json.find(c.answer), std::string::npos) << outcome.json;
    }
    EXPECT_EQ(app.rejection("analyze_audio_clip_peak",
                            R"({"input":{"audioFile":{"source":"absolute","path":"/no/such.wav"}}})")
                  .rfind("load_audio_clip: ", 0),
              0u);

    // Clicks: with a negative offset the frames count from the clip's start.
    const fs::path clicked = app.root() / "clicks.wav";
    testing::write_stereo(clicked, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kEngineRate, kTakeFrames, testing::clicks(6000, 12000));
    const auto transients = [&](std::int64_t offset) {
        return app.value("detect_audio_clip_transients",
                         R"({"input":{"audioFile":{"source":"absolute","path":)" + quoted(clicked) +
                             R"(},"sourceOffsetSamples":)" + std::to_string(offset) + "}}");
    };
    const auto from_start = transients(0);
    // Without a transient the comparison loop below would pass without comparing anything.
    ASSERT_FALSE(from_start.empty());
    const auto shifted = transients(-1000);
    ASSERT_EQ(shifted.size(), from_start.size());
    for (std::size_t i = 0; i < shifted.size(); ++i) {
        // With an offset of -1,000 the file's first frame is frame 1,000 of the clip, so every
        // position moves back by that much.
        EXPECT_EQ(shifted[i].get<std::uint64_t>(), from_start[i].get<std::uint64_t>() + 1000);
    }
}

TEST_F(ClipCommands, ReversalsWriteNewFilesThatAnIndependentReaderSeesReversed) {
    const fs::path bounces = app.data() / "audio" / "bounces";
    const auto reverse = [&](const std::string& rest) {
        return R"({"input":{"audioFile":{"source":"absolute","path":)" + quoted(take) + "}" + rest + "}}";
    };
    EXPECT_EQ(app.rejection("reverse_audio_clip", reverse(R"(,"sourceOffsetSamples":48000)")),
              "reverse: used region is empty");
    // The refused call may have left the folder unmade or empty, but no file in it.
    EXPECT_TRUE(!fs::exists(bounces) || fs::is_empty(bounces));

    // Several at once, likely within one millisecond: each gets its own file.
    std::vector<std::future<shell::CommandOutcome>> answers;
    for (int i = 0; i < 4; ++i) {
        // invoke gives back a future, so all four requests are out before the first answer is
        // awaited.
        answers.push_back(app.invoke("reverse_audio_clip", reverse(R"(,"sourceOffsetSamples":100,"lengthSamples":1000)")));
    }
    std::set<std::string> paths;
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        const auto outcome = answer.get();
        ASSERT_TRUE(outcome.resolved) << outcome.json;
        const auto value = daw::core::json::parse(outcome.json);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->at("frameCount"), 1000);
        EXPECT_EQ(value->at("sampleRate"), kEngineRate);
        EXPECT_EQ(value->at("audioFile").at("source"), "app");
        paths.insert(value->at("audioFile").at("path").get<std::string>());
    }
    // The set drops equal paths, so a size of 4 means that no two requests shared a file.
    ASSERT_EQ(paths.size(), 4u);
    const fs::path written = app.data() / "audio" / *paths.begin();
    EXPECT_EQ(daw::testing::sox_frame_count(written), 1000);
    const std::vector<float> samples = sox_samples(written);
    // 1,000 frames of two channels. The test stops here on another size, since the loop indexes
    // without a check.
    ASSERT_EQ(samples.size(), 2000u);
    for (std::size_t i = 0; i < 1000; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            // The region covers frames 100 to 1,099, so output frame 0 holds source frame 1,099
            // and output frame 999 holds frame 100. Each channel is compared with itself, so
            // reversal must not swap left and right.
            EXPECT_NEAR(samples[2 * i + channel], take_sample(100 + 999 - i, channel), 1e-6) << i;
        }
    }
}

} // namespace
} // namespace korvanel::ui
