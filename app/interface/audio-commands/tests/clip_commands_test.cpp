// The clip runtime commands against an engine on the fake back end, whose
// blocks the test renders: a float WAV written here registered and heard at
// track and clip gain, updates and removals in arrival order, the engine
// guard, and what a command ring that stays full leaves behind.

#include "korvanel/audio_commands/clip_commands.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "korvanel/audio_clip/testing/held_job_executor.hpp"
#include "korvanel/audio_engine/engine_start.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/audio_engine/testing/master_routing.hpp"
#include "korvanel/audio_engine/transport_mirror.hpp"

namespace korvanel::audio_commands {
namespace {

using audio_clip::testing::HeldJobExecutor;
using audio_engine::AudioEngineState;
using audio_engine::testing::fake_backend_with_output;
using audio_engine::testing::start_fake_engine;
using daw::engine::MasterCommand;

constexpr std::uint32_t kRate = 48'000;
constexpr std::size_t kFileFrames = 48'000; // one second: two beats at 120 bpm
// What an empty command ring takes before it refuses ordinary commands.
constexpr int kEmptyRingSlots =
    daw::engine::MasterCommandQueue::kCapacity - daw::engine::MasterCommandQueue::kTransportReserve;
// Both sides of a centred track strip.
const float kCentre = std::cos(0.785398185f);

class RecordingEvents final : public ClipEventSink {
public:
    void emit(std::string_view name, std::string_view payload_json) override {
        const std::scoped_lock lock(mutex_);
        events_.emplace_back(std::string(name), std::string(payload_json));
    }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> events() const {
        const std::scoped_lock lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

class ClipCommandsTest : public ::testing::Test {
public:
    void SetUp() override {
        std::vector<double> frames(2 * kFileFrames);
        for (std::size_t i = 0; i < kFileFrames; ++i) {
            frames[2 * i] = 0.5 * std::sin(0.01 * double(i));
            frames[2 * i + 1] = 0.25 * std::cos(0.003 * double(i));
        }
        daw::audio_graph::testing::write_float_with_sndfile(folder, "take.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
                                                           kRate, frames);
        file_frames.assign(frames.begin(), frames.end());
        start_engine();
    }
    // An engine whose master plays on the device's two channels, its start applied.
    void start_engine() {
        audio_engine::store_started_engine(*state, start_fake_engine(backend));
        auto [routing, ports] = audio_engine::testing::master_to_main();
        ASSERT_TRUE(state->apply_output_routing(std::move(routing), std::move(ports)));
        (void)pump(256);
    }

    ClipRegisterServices register_services() {
        ClipRegisterServices services;
        services.commands = command_services();
        services.meters = meters;
        services.folders = {std::unexpected("no data folder"), std::unexpected("no cache folder"),
                            std::unexpected("no resource folder")};
        services.events = events;
        services.cache = &cache;
        return services;
    }
    ClipCommandServices command_services() {
        return {state, executor, &queues, [this](std::chrono::milliseconds) {
                    if (++pauses == drain_at_pause) pump(256);
                }};
    }

    RegisterAudioClipInput clip(std::string clip_id = "clip") const {
        RegisterAudioClipInput input;
        input.clip_id = std::move(clip_id);
        input.track_id = "track";
        input.audio_file = {"absolute", folder.file("take.wav").string(), std::nullopt};
        input.timeline = {0.0, 2.0, 120.0f, {}};
        return input;
    }
    UpdateAudioClipShapeInput shape(float gain_db) const {
        UpdateAudioClipShapeInput input;
        input.clip_id = "clip";
        input.gain_db = gain_db;
        input.timeline = {0.0, 2.0, 120.0f, {}};
        return input;
    }

    void register_now(RegisterAudioClipInput input) {
        register_audio_clip(std::move(input), register_services());
        executor->run_all();
    }

    [[nodiscard]] daw::audio_device::AudioDeviceId device() const {
        return state->with_engine([](const daw::engine::AudioEngine* engine) { return engine->resolved_device_id(); });
    }
    std::vector<float> pump(std::uint32_t frames) {
        std::vector<float> out(2 * frames, 0.0f);
        (void)backend->pump(device(), frames, out);
        return out;
    }
    // Plays from the start and renders the file's length.
    std::vector<float> play_from_start() {
        EXPECT_EQ(audio_engine::dispatch_audio_mirror(playback::audio_intent::Play{.seconds = 0.0}, *state), std::nullopt);
        std::vector<float> rendered;
        while (rendered.size() < 2 * kFileFrames) {
            const std::vector<float> block = pump(256);
            rendered.insert(rendered.end(), block.begin(), block.end());
        }
        rendered.resize(2 * kFileFrames);
        return rendered;
    }
    // Every frame past the strip's settling equals the file's scaled by `left` and `right`.
    void expect_file_at(const std::vector<float>& rendered, float left, float right) const {
        ASSERT_EQ(rendered.size(), file_frames.size());
        std::size_t off = 0;
        for (std::size_t i = kFileFrames / 4; i < kFileFrames; ++i) {
            if (std::abs(rendered[2 * i] - file_frames[2 * i] * left) > 1e-5f ||
                std::abs(rendered[2 * i + 1] - file_frames[2 * i + 1] * right) > 1e-5f) {
                if (++off < 4) ADD_FAILURE() << "frame " << i << ": " << rendered[2 * i] << ", " << rendered[2 * i + 1];
            }
        }
        EXPECT_EQ(off, 0u);
    }
    static bool silent(const std::vector<float>& rendered) {
        return std::all_of(rendered.begin(), rendered.end(), [](float v) { return v == 0.0f; });
    }
    // Fills the ring; how many ordinary commands it still took.
    int fill_ring() {
        int free = 0;
        while (state->send(MasterCommand::SetMasterGain{1.0f})) ++free;
        return free;
    }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> events_sent() const { return events->events(); }
    static std::pair<std::string, std::string> register_error(const std::string& message) {
        return {"audio:clip-register-error", R"({"clip":"clip","message":")" + message + R"("})"};
    }

    daw::audio_graph::testing::TempFolder folder;
    std::vector<float> file_frames;
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend = fake_backend_with_output(kRate);
    std::shared_ptr<AudioEngineState> state = std::make_shared<AudioEngineState>();
    std::shared_ptr<HeldJobExecutor> executor = std::make_shared<HeldJobExecutor>();
    audio_clip::ClipRegisterQueues queues;
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<daw::engine::MeterRegistry> meters = std::make_shared<daw::engine::MeterRegistry>();
    audio_files::PcmCache cache;
    int pauses = 0;
    int drain_at_pause = -1; // the retry pause that lets the audio thread drain the ring
};

TEST_F(ClipCommandsTest, ARegisteredClipSoundsAtTrackAndClipGainOnItsTrack) {
    RegisterAudioClipInput input = clip();
    input.gain_db = -6.0f;
    input.track_gain_db = -3.0f;
    register_now(std::move(input));
    EXPECT_TRUE(events_sent().empty());
    EXPECT_EQ(state->clip_source_id("clip"), daw::core::audio_source_id_for("clip"));
    EXPECT_EQ(state->audio_source_ids_for_track("track"),
              std::vector<daw::core::AudioSourceId>{daw::core::audio_source_id_for("clip")});
    EXPECT_FALSE(queues.holds_queue("clip"));
    const float gain = std::pow(10.0f, -6.0f / 20.0f) * std::pow(10.0f, -3.0f / 20.0f);
    expect_file_at(play_from_start(), gain * kCentre, gain * kCentre);
}

TEST_F(ClipCommandsTest, WithoutAnEngineTheRegistrationReportsThatNoEngineRuns) {
    (void)state->take_engine();
    register_audio_clip(clip(), register_services());
    EXPECT_TRUE(events_sent().empty()) << "the command only queues its job";
    ::testing::internal::CaptureStderr();
    executor->run_all();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[audio] register_audio_clip failed (clip): audio engine not started\n");
    EXPECT_EQ(events_sent(), std::vector{register_error("audio engine not started")});
    EXPECT_FALSE(state->clip_source_id("clip"));
}

TEST_F(ClipCommandsTest, AFileThatCannotBeLoadedIsReportedAndNothingIsSent) {
    RegisterAudioClipInput input = clip();
    input.audio_file = {"absolute", folder.file("missing.wav").string(), std::nullopt};
    ::testing::internal::CaptureStderr();
    register_now(std::move(input));
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line.starts_with("[audio] register_audio_clip failed (clip): load_audio_clip: audio io error: ")) << line;
    ASSERT_EQ(events_sent().size(), 1u);
    EXPECT_TRUE(events_sent()[0].second.starts_with(R"({"clip":"clip","message":"load_audio_clip: audio io error: )"))
        << events_sent()[0].second;
    EXPECT_FALSE(state->clip_source_id("clip"));
    EXPECT_EQ(fill_ring(), kEmptyRingSlots);
}

TEST_F(ClipCommandsTest, RegisterShapeAndUnregisterTakeEffectInArrivalOrderOnARealPool) {
    shell::TaskPool pool({.max_threads = 8});
    executor.reset();
    ClipRegisterServices services = register_services();
    services.commands.executor = std::make_shared<audio_clip::TaskPoolClipJobExecutor>(pool);
    for (int round = 0; round < 8; ++round) {
        register_audio_clip(clip(), services);
        update_audio_clip_shape(shape(-6.0f), services.commands);
        unregister_audio_clip("clip", services.commands);
    }
    register_audio_clip(clip(), services);
    update_audio_clip_shape(shape(-6.0f), services.commands);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queues.holds_queue("clip") && std::chrono::steady_clock::now() < deadline) {
        (void)pump(256); // keeps the ring from filling
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(queues.holds_queue("clip")) << "the jobs never finished";
    EXPECT_TRUE(events_sent().empty());
    EXPECT_EQ(state->audio_source_ids_for_track("track").size(), 1u);
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    expect_file_at(play_from_start(), gain * kCentre, gain * kCentre);
    unregister_audio_clip("clip", services.commands);
    while (queues.holds_queue("clip") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)pump(256);
    EXPECT_TRUE(silent(pump(256)));
    EXPECT_FALSE(state->clip_source_id("clip"));
}

TEST_F(ClipCommandsTest, CommandsIssuedBeforeARestartOrAProjectResetDoNothing) {
    register_now(clip());
    (void)pump(256);
    struct Case {
        const char* name;
        void (*change)(ClipCommandsTest&);
    };
    const Case cases[] = {
        {"engine restarted",
         [](ClipCommandsTest& t) {
             (void)t.state->take_engine();
             t.start_engine();
         }},
        {"project runtime reset", [](ClipCommandsTest& t) { t.state->raise_project_runtime_generation(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterAudioClipInput other = clip("other");
        register_audio_clip(std::move(other), register_services());
        update_audio_clip_shape(shape(-20.0f), command_services());
        update_audio_clip_placement({"clip", {4.0, 1.0, 120.0f, {}}, 0}, command_services());
        unregister_audio_clip("clip", command_services());
        c.change(*this);
        EXPECT_EQ(executor->run_all(), 4u);
        EXPECT_TRUE(events_sent().empty());
        EXPECT_FALSE(state->clip_source_id("other"));
        EXPECT_TRUE(state->clip_source_id("clip")) << "the unregistration was dropped";
        EXPECT_EQ(fill_ring(), kEmptyRingSlots) << "nothing was sent";
        (void)pump(256);
    }
}

TEST_F(ClipCommandsTest, RegisteringAgainReplacesTheSourceWithTheNewSettings) {
    RegisterAudioClipInput first = clip();
    first.track_id = "first-track";
    first.track_gain_db = -12.0f;
    first.track_pan = -1.0f;
    register_now(std::move(first));
    RegisterAudioClipInput second = clip();
    second.track_gain_db = -6.0f;
    register_now(std::move(second));
    EXPECT_TRUE(state->audio_source_ids_for_track("first-track").empty());
    EXPECT_EQ(state->audio_source_ids_for_track("track").size(), 1u);
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    expect_file_at(play_from_start(), gain * kCentre, gain * kCentre);
}

TEST_F(ClipCommandsTest, UpdatesOfAClipNeverRegisteredSendNothing) {
    update_audio_clip_shape(shape(-6.0f), command_services());
    update_audio_clip_placement({"clip", {4.0, 1.0, 120.0f, {}}, 0}, command_services());
    EXPECT_EQ(executor->run_all(), 2u);
    EXPECT_EQ(fill_ring(), kEmptyRingSlots);
}

TEST_F(ClipCommandsTest, APlacementMovesAnUnwarpedPlayerButNotAWarpedOne) {
    for (bool warped : {false, true}) {
        SCOPED_TRACE(warped ? "warped" : "unwarped");
        RegisterAudioClipInput input = clip();
        if (warped) input.warp = project::AudioClipWarp{project::WarpMode::Follow, 120.0, 1.0, 0, std::nullopt, std::nullopt};
        register_now(std::move(input));
        // Far past the rendered second.
        update_audio_clip_placement({"clip", {16.0, 2.0, 120.0f, {}}, 0}, command_services());
        executor->run_all();
        const std::vector<float> rendered = play_from_start();
        EXPECT_EQ(silent(rendered), !warped);
        unregister_audio_clip("clip", command_services());
        executor->run_all();
        (void)pump(256);
    }
}

TEST_F(ClipCommandsTest, UnregisteringAnUnknownClipRemovesTheSourceOfItsComputedId) {
    // A source under the clip's id that the registry does not know.
    audio_clip::clip_player_factory::ClipPlayerSpec spec;
    spec.samples = std::make_shared<const std::vector<float>>(file_frames);
    spec.length_beats = 2.0;
    spec.length_samples = kFileFrames;
    spec.source_sample_rate = kRate;
    spec.sample_rate = kRate;
    ASSERT_TRUE(state->send(MasterCommand::AddClipSource{
        daw::core::audio_source_id_for("clip"),
        audio_clip::clip_player_factory::build_clip_player(std::move(spec), daw::transport::TempoMap::constant(120.0),
                                                           false)}));
    unregister_audio_clip("clip", command_services());
    executor->run_all();
    EXPECT_TRUE(silent(play_from_start()));
}

TEST_F(ClipCommandsTest, ARegistrationWaitsForAFullRingToDrainAndStillPlays) {
    (void)fill_ring();
    drain_at_pause = 3; // the player is refused twice, and built again each time
    register_now(clip());
    EXPECT_EQ(pauses, 3);
    EXPECT_TRUE(events_sent().empty());
    expect_file_at(play_from_start(), kCentre, kCentre);
}

TEST_F(ClipCommandsTest, ARingFullPastTheRetryBudgetTakesTheSourceBackAndReports) {
    // The player fits, its track does not, and the ring drains only once the
    // retries have given up.
    ASSERT_EQ(kEmptyRingSlots - 1, [&] {
        int sent = 0;
        for (; sent < kEmptyRingSlots - 1; ++sent) EXPECT_TRUE(state->send(MasterCommand::SetMasterGain{1.0f}));
        return sent;
    }());
    drain_at_pause = 101;
    register_now(clip());
    EXPECT_EQ(pauses, 101) << "100 ms of retries, then the undo's";
    EXPECT_EQ(events_sent(), std::vector{register_error("audio command queue is full")});
    EXPECT_FALSE(state->clip_source_id("clip"));
    EXPECT_TRUE(state->audio_source_ids_for_track("track").empty());
    EXPECT_TRUE(silent(play_from_start())) << "the player stayed in the mixer";
}

TEST_F(ClipCommandsTest, AFailedRegistrationAgainKeepsTheEarlierOneWorking) {
    register_now(clip());
    (void)pump(256);
    (void)fill_ring();
    RegisterAudioClipInput again = clip();
    again.track_gain_db = -20.0f;
    register_now(std::move(again));
    EXPECT_EQ(events_sent(), std::vector{register_error("audio command queue is full")});
    EXPECT_EQ(state->clip_source_id("clip"), daw::core::audio_source_id_for("clip"));
    (void)pump(256);
    update_audio_clip_shape(shape(-6.0f), command_services());
    executor->run_all();
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    expect_file_at(play_from_start(), gain * kCentre, gain * kCentre);
}

} // namespace
} // namespace korvanel::audio_commands
