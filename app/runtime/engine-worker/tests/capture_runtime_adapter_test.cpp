// The capture runtime port over the real capture runtime: both kinds of feed
// are recorded into files under the audio folder, stopping releases the
// capture rings, and the takes come back relative to the audio folder.

#include "support/releasing_input_factory.hpp"

#include "korvanel/engine_worker/capture_runtime_adapter.hpp"

#include "daw/mixer/capture_ring.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace korvanel::engine_worker {
namespace {

using testing::ReleasingInputFactory;

// Both feeds run through one runtime, and the calls at the end depend on their order: stop ends
// the workers, the writer tick and join finish the files, and only the collect step makes the
// takes available to fetch.
TEST(CaptureRuntimeAdapter, RecordsInputRingsAndCaptureTapsIntoTakesRelativeToTheAudioFolder) {
    daw::testing::TemporaryFolder folder("korvanel-capture-adapter");
    audio_recording::CaptureOptions options;
    // The clock stands still, so both takes start from 5000. The expected names end in 5000 and
    // 5001, which shows that a taken stamp moves on by one instead of overwriting a file.
    options.wall_clock_ms = [] { return std::uint64_t{5'000}; };
    auto runtime = make_capture_runtime_factory(folder.path(), options)();
    ::testing::internal::CaptureStderr();

    // Four device channels of which the take keeps the last two.
    auto device = std::make_shared<daw::core::FloatRing>(4'096);
    // Two interleaved frames of four channels. Skipping two channels and keeping two leaves 2, 3
    // from the first frame and 12, 13 from the second.
    const std::vector<float> frames{0, 1, 2, 3, 10, 11, 12, 13};
    device->write(frames);
    auto input_ring = std::make_shared<daw::audio_graph::InputRing>(
        nullptr, 4'096, daw::audio_graph::InputRingConsumer{device}, 48'000, 128, 4);
    auto consumer = input_ring->take_consumer();
    ASSERT_TRUE(consumer);
    ASSERT_TRUE(runtime->spawn_worker(CaptureWorkerSpawn{"in", InputRingFeed{std::move(*consumer), input_ring},
                                                         CaptureFormat{4, 2, 2, 48'000}, 3.0, 144'000}));

    // Room for four samples is two stereo frames, while the block below carries three. The third
    // frame's two samples are the dropped=2 in the log.
    auto tap = std::make_shared<daw::core::FloatRing>(4);
    daw::mixer::CaptureRingWriter writer(tap);
    const std::vector<float> block{0.5F, 0.5F, 0.25F, 0.25F, 0.125F, 0.125F};
    writer.push(block); // the last frame does not fit and comes back as silence
    ASSERT_TRUE(runtime->spawn_worker(CaptureWorkerSpawn{"own", CaptureTapFeed{tap, 48'000, writer.dropped_samples()},
                                                         CaptureFormat{2, 0, 2, 48'000}, 3.0, 144'000}));
    runtime->add_registered_tap(daw::core::AudioSourceId{9});
    EXPECT_EQ(runtime->running_workers(), 2u);

    ReleasingInputFactory factory;
    audio_engine::AudioEngineState engine;
    runtime->stop(&factory, engine);
    EXPECT_FALSE(runtime->has_running_workers());
    // One release is expected although two workers ran, as only one of them is fed by a device
    // input.
    EXPECT_EQ(factory.releases, 1);
    runtime->tick_wav_writer(folder.path());
    runtime->join_all_writers();
    runtime->collect_written_files();
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::vector<RecordedTakeFile> takes = runtime->take_finished_takes();
    ASSERT_EQ(takes.size(), 2u) << log;
    // Sorting by track puts "in" before "own", so the indexes below do not depend on the order in
    // which the takes were collected.
    std::ranges::sort(takes, {}, &RecordedTakeFile::track_id);

    EXPECT_EQ(takes[0].track_id, "in");
    EXPECT_EQ(takes[0].path, "recordings/rec-5000-in.wav");
    EXPECT_EQ(takes[0].start_beat, 3.0);
    EXPECT_EQ(takes[0].start_sample, 144'000u);
    EXPECT_EQ(takes[0].recording, (engine_event::RecordedTakeMeta{48'000, 2, 2, false}));
    EXPECT_EQ(takes[1].path, "recordings/rec-5001-own.wav");
    // Two frames that fitted plus one silent frame for the dropped one, so the take keeps its full
    // length.
    EXPECT_EQ(takes[1].recording.frames, 3u);
    EXPECT_NE(log.find("[audio-capture] capture overrun: track=own dropped=2\n"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / takes[0].path));
}

// The frame lies as far before the block's timeline sample as its counter lies before the block's:
// 356 - 100 = 256, and 1000 - 256 = 744. The result is signed, since 56 frames before sample 10 is
// -46. The distance is taken modulo 2^32, so from 0xFFFFFF00 to 0x100 is 0x200 frames.
TEST(CaptureRuntimeAdapter, ADeviceFrameIsPlacedBackFromTheEnginesLastPlayingBlock) {
    using Block = daw::engine::LastCallbackTiming::PlayingBlock;
    EXPECT_EQ(timeline_sample_at(100, Block{356, 1'000}), 744);
    EXPECT_EQ(timeline_sample_at(300, Block{356, 10}), -46) << "captured before the transport moved";
    EXPECT_EQ(timeline_sample_at(0xFFFF'FF00u, Block{0x100, 5'000}), 5'000 - 0x200) << "across the counter's wrap";
    EXPECT_EQ(timeline_sample_at(500, Block{400, 5'000}), std::nullopt) << "a block before the frame";
}

} // namespace
} // namespace korvanel::engine_worker
