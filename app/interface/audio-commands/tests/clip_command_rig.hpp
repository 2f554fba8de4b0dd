#pragma once
// The rig of the clip command tests: an engine on the fake back end whose
// master plays on the device's two channels and whose blocks the test renders,
// a one-second float WAV written by libsndfile, the services the commands
// take with a held-job executor and recorded events, and a retry pause that
// can let the audio thread drain the ring at a chosen retry.

#include "korvanel/audio_commands/clip_commands.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "korvanel/audio_clip/testing/held_job_executor.hpp"
#include "korvanel/audio_engine/engine_start.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/audio_engine/testing/master_routing.hpp"
#include "korvanel/audio_engine/transport_mirror.hpp"

namespace korvanel::audio_commands::testing {

using audio_clip::testing::HeldJobExecutor;
using audio_engine::AudioEngineState;
using audio_engine::testing::fake_backend_with_output;
using audio_engine::testing::start_fake_engine;
using daw::engine::MasterCommand;

inline constexpr std::uint32_t kRate = 48'000;
inline constexpr std::size_t kFileFrames = 48'000; // one second: two beats at 120 bpm
// What an empty command ring takes before it refuses ordinary commands.
inline constexpr int kEmptyRingSlots =
    daw::engine::MasterCommandQueue::kCapacity - daw::engine::MasterCommandQueue::kTransportReserve;
// Both sides of a centred track strip.
inline const float kCentre = std::cos(0.785398185f);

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

class ClipCommandRig : public ::testing::Test {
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

} // namespace korvanel::audio_commands::testing
