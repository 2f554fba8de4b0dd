// A device input recorded while its producer delivers blocks on another
// thread, some of them after frames the device never delivered (a server
// overrun moves the block's frame time on): the take holds silence exactly
// where those frames were missing and every delivered frame at its own time,
// however the capture thread's reads fall between the producer's writes.

#include "../support/releasing_input_factory.hpp"

#include "korvanel/engine_worker/capture_runtime_adapter.hpp"

#include "daw/audio_graph/input_ring.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace korvanel::engine_worker {
namespace {

constexpr std::uint32_t kRate = 48'000;
constexpr std::uint64_t kBlockFrames = 64;
constexpr std::uint64_t kBlocks = 3'000;

// The sample of channel c at device frame t: distinct for every frame of the
// run, exact in a float, never 0.
float time_code(std::uint64_t frame_time, std::uint32_t channel) {
    return static_cast<float>(frame_time + 1) * (channel == 0 ? 1.0F : -1.0F);
}

// Blocks 5, 6, 7, ... after a gap of one frame every 97 blocks, and a longer
// one every 1000: the frame time of each block's first frame.
std::vector<std::uint64_t> block_frame_times() {
    std::vector<std::uint64_t> times;
    std::uint64_t time = 1'000;
    for (std::uint64_t block = 0; block < kBlocks; ++block) {
        if (block > 0 && block % 97 == 0) time += 1;
        if (block > 0 && block % 1'000 == 0) time += 700;
        times.push_back(time);
        time += kBlockFrames;
    }
    return times;
}

TEST(InputGapCapture, SilenceLandsWhereTheDeviceLeftFramesOutWhileBothThreadsRun) {
    daw::testing::TemporaryFolder folder("korvanel-input-gaps");
    audio_recording::CaptureOptions options;
    options.wall_clock_ms = [] { return std::uint64_t{7}; };
    auto runtime = make_capture_runtime_factory(folder.path(), options)();

    auto samples = std::make_shared<daw::core::FloatRing>(4'096);
    auto start = std::make_shared<daw::audio_graph::InputRingStart>();
    daw::audio_graph::InputRingProducer producer(samples, start);
    auto ring = std::make_shared<daw::audio_graph::InputRing>(
        nullptr, samples->capacity(), daw::audio_graph::InputRingConsumer{samples}, kRate, kBlockFrames, 2, start);
    auto consumer = ring->take_consumer();
    ASSERT_TRUE(consumer);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(runtime->spawn_worker(CaptureWorkerSpawn{"in", InputRingFeed{std::move(*consumer), ring},
                                                         CaptureFormat{2, 0, 2, kRate}, 0.0, 0}));

    const std::vector<std::uint64_t> times = block_frame_times();
    std::thread device([&] {
        std::vector<float> block(2 * kBlockFrames);
        for (const std::uint64_t time : times) {
            for (std::uint64_t f = 0; f < kBlockFrames; ++f) {
                block[2 * f] = time_code(time + f, 0);
                block[2 * f + 1] = time_code(time + f, 1);
            }
            // Waits for room: a drop would be silence of another kind.
            while (samples->writable() < block.size()) std::this_thread::yield();
            producer.deliver(block, 2, time);
        }
    });
    device.join();
    testing::ReleasingInputFactory inputs;
    audio_engine::AudioEngineState engine;
    runtime->stop(&inputs, engine);
    runtime->tick_wav_writer(folder.path());
    runtime->join_all_writers();
    runtime->collect_written_files();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto takes = runtime->take_finished_takes();
    ASSERT_EQ(takes.size(), 1u) << log;
    EXPECT_EQ(ring->dropped_samples(), 0u);

    SF_INFO info{};
    SNDFILE* file = sf_open((folder.path() / takes[0].path).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> take(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(file, take.data(), info.frames);
    sf_close(file);
    const std::uint64_t span = times.back() + kBlockFrames - times.front();
    ASSERT_EQ(static_cast<std::uint64_t>(info.frames), span) << "every frame of the device's time is in the take";
    std::vector<bool> delivered(span, false);
    for (const std::uint64_t time : times) {
        for (std::uint64_t f = 0; f < kBlockFrames; ++f) delivered[time - times.front() + f] = true;
    }
    std::uint64_t silent = 0;
    for (std::uint64_t frame = 0; frame < span; ++frame) {
        const std::uint64_t time = times.front() + frame;
        const float left = delivered[frame] ? time_code(time, 0) : 0.0F;
        const float right = delivered[frame] ? time_code(time, 1) : 0.0F;
        silent += delivered[frame] ? 0 : 1;
        ASSERT_EQ(take[2 * frame], left) << "frame " << frame;
        ASSERT_EQ(take[2 * frame + 1], right) << "frame " << frame;
    }
    const std::string line = "[audio-capture] input gaps filled with silence: track=in gaps=" +
                             std::to_string(kBlocks / 97 + 2) + " frames=" + std::to_string(silent) + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

} // namespace
} // namespace korvanel::engine_worker
