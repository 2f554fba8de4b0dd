// A take recorded from a device input whose JACK client is once late in its
// callback, on a private server that runs its cycles on time (as a desktop
// server does): the cycles that passed meanwhile never reach the input, and
// the frame time of the next one says how many frames they held. The take
// keeps the card's time code on every frame it got, silence where frames were
// missing, and tells of the gap once.

#include "support/releasing_input_factory.hpp"

#include "korvanel/engine_worker/capture_runtime_adapter.hpp"

#include "daw/audio_graph/input_stream_entry.hpp"
#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/audio_jack/testing/fake_jack_card.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/audio_jack/testing/private_jack_server.hpp"
#include "daw/testing/eventually.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::engine_worker {
namespace {

using namespace std::chrono_literals;
using daw::audio_jack::testing::FakeJackCard;
using daw::audio_jack::testing::unique_client_name;

struct GapTake {
    std::vector<float> samples; // stereo
    std::uint64_t first_frame_time = 0;
    std::uint64_t dropped = 0;
    std::string log;
};

// Records the card's two capture ports; the input callback sleeps once, in its 40th block.
void record_with_a_late_callback(const std::string& server, GapTake& out) {
    auto card = FakeJackCard::open(unique_client_name("gap-card"), 0, 2, server);
    ASSERT_TRUE(card) << card.error();
    daw::audio_jack::JackAudioBackend backend(daw::audio_jack::JackBackendOptions{server, unique_client_name("gap")});
    auto fanout = std::make_shared<daw::audio_graph::InputFanout>();
    auto blocks = std::make_shared<std::atomic<int>>(0);
    ::testing::internal::CaptureStderr();
    auto opened = backend.start_input_stream(
        daw::audio_device::AudioDeviceId{"name:v1:in:" + (*card)->name()}, {48'000, 256, 2},
        [fanout, blocks](std::span<const float> in, std::uint16_t channels, daw::audio_device::CallbackTiming timing) {
            if (blocks->fetch_add(1) == 40) std::this_thread::sleep_for(30ms);
            fanout->deliver_realtime(in, channels, timing.frame_time);
        });
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().display();
    daw::audio_graph::InputStreamEntry entry(std::move(opened->stream), fanout, opened->sample_rate,
                                             opened->buffer_frames, opened->channels);
    auto ring = entry.create_ring();
    auto consumer = ring->take_consumer();
    ASSERT_TRUE(consumer);

    daw::testing::TemporaryFolder folder("korvanel-jack-gap");
    audio_recording::CaptureOptions options;
    options.wall_clock_ms = [] { return std::uint64_t{1}; };
    CaptureRuntimeAdapter capture(folder.path(), options);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(capture.spawn_worker(
        CaptureWorkerSpawn{"in", InputRingFeed{std::move(*consumer), ring}, CaptureFormat{2, 0, 2, 48'000}, 0.0, 0}));
    ASSERT_TRUE(daw::testing::eventually([&] { return blocks->load() > 160; }, 60s));
    testing::ReleasingInputFactory keys;
    audio_engine::AudioEngineState engine;
    capture.stop(&keys, engine);
    std::vector<RecordedTakeFile> takes;
    ASSERT_TRUE(daw::testing::eventually(
        [&] {
            capture.tick_wav_writer(folder.path());
            for (auto& take : capture.take_finished_takes()) takes.push_back(std::move(take));
            return !takes.empty();
        },
        60s));
    out.log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ring->first_frame_time());
    out.first_frame_time = *ring->first_frame_time();
    out.dropped = ring->dropped_samples();
    SF_INFO info{};
    SNDFILE* file = sf_open((folder.path() / takes.front().path).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    out.samples.resize(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(file, out.samples.data(), info.frames);
    sf_close(file);
}

// Where the take first leaves the card's time code, if anywhere, and how many
// frames kept it and how many are silent.
struct TimeCodeCheck {
    std::optional<std::string> mismatch;
    std::size_t coded = 0;
    std::size_t silent = 0;
};

TimeCodeCheck check_time_code(const GapTake& take) {
    TimeCodeCheck check;
    const std::size_t frames = take.samples.size() / 2;
    for (std::size_t k = 0; k < frames; ++k) {
        const auto time = static_cast<jack_nframes_t>(take.first_frame_time + k);
        // A cycle the card itself missed arrives as silence too.
        if (take.samples[2 * k] == 0.0F && take.samples[2 * k + 1] == 0.0F) {
            ++check.silent;
            continue;
        }
        for (int channel = 0; channel < 2; ++channel) {
            const float wanted = FakeJackCard::capture_time_code(time, channel);
            if (take.samples[2 * k + static_cast<std::size_t>(channel)] != wanted) {
                check.mismatch = "frame " + std::to_string(k) + " channel " + std::to_string(channel) + ": " +
                                 std::to_string(take.samples[2 * k + static_cast<std::size_t>(channel)]) +
                                 " where the card wrote " + std::to_string(wanted);
                return check;
            }
        }
        ++check.coded;
    }
    return check;
}

TEST(JackInputGap, ATakeKeepsTheDevicesTimeAcrossCyclesItsClientMissed) {
    auto server = daw::audio_jack::testing::JackServerProcess::start(256, false);
    if (!server && server.error() == "jackd is not installed") GTEST_SKIP() << server.error();
    ASSERT_TRUE(server) << server.error();
    GapTake take;
    TimeCodeCheck check;
    // A capture thread starved long enough to let the ring overflow drops
    // samples where no time tells their place, and a card client that misses
    // its own deadline on a loaded machine hands the server a buffer of the
    // cycle before: such a run says nothing of the take and is made again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        take = {};
        record_with_a_late_callback((*server)->name(), take);
        if (::testing::Test::HasFatalFailure()) return;
        check = check_time_code(take);
        if (take.dropped == 0 && !check.mismatch) break;
    }
    ASSERT_EQ(take.dropped, 0u) << take.log;
    ASSERT_FALSE(check.mismatch) << *check.mismatch;
    EXPECT_GT(check.coded, 100u * 256) << "the frames after the late callback keep their time";
    EXPECT_GE(check.silent, 256u);
    EXPECT_NE(take.log.find("[audio-capture] input gaps filled with silence: track=in gaps="), std::string::npos)
        << take.log;
}

} // namespace
} // namespace korvanel::engine_worker
