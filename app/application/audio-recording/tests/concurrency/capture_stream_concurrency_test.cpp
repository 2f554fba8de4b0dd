#include "../capture_rig.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace korvanel::audio_recording {
namespace {

// Producers as fast as the rings allow, a hand-off small enough to back up
// into the capture threads: every file holds its ramp exactly once, in order.
TEST(CaptureStreamConcurrency, EverySampleReachesItsFileOnceAndInOrder) {
    testing::CaptureRig rig;
    CaptureOptions options = rig.options();
    options.hand_off_seconds = 1;
    constexpr int kTracks = 4;
    constexpr std::uint32_t kRate = 8'000;
    constexpr std::uint64_t kFrames = 3 * kRate + 77;
    ::testing::internal::CaptureStderr();
    AudioCaptureRuntime runtime(rig.folder.path(), options);
    std::vector<std::shared_ptr<daw::core::FloatRing>> rings;
    for (int track = 0; track < kTracks; ++track) {
        rings.push_back(std::make_shared<daw::core::FloatRing>(1'024));
        ASSERT_TRUE(runtime.spawn_worker(testing::capture_start("t" + std::to_string(track), {2, 0, 2, kRate}),
                                         std::make_unique<FloatRingFeed>(rings.back())));
    }
    std::vector<std::thread> producers;
    for (int track = 0; track < kTracks; ++track) {
        producers.emplace_back([ring = rings[track]] {
            const std::vector<float> samples = testing::ramp(0, kFrames, 2);
            std::span<const float> rest(samples);
            while (!rest.empty()) {
                rest = rest.subspan(ring->write(rest.first(std::min<std::size_t>(rest.size(), 96))));
                std::this_thread::yield();
            }
        });
    }
    for (auto& producer : producers) producer.join();
    // The producers are done; what they wrote is in the rings before the stop.
    testing::RecordingSeam seam;
    EXPECT_EQ(runtime.stop(seam), static_cast<std::size_t>(kTracks));
    const auto files = testing::finish_writing(runtime);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kTracks));
    for (const RecordedTakeFile& file : files) {
        EXPECT_EQ(file.frames, kFrames) << file.track_id;
        EXPECT_EQ(testing::read_wav(file.path).samples, testing::ramp(0, kFrames, 2)) << file.track_id;
    }
}

} // namespace
} // namespace korvanel::audio_recording
