/*
 * Runs prepared samples through a capture runtime and checks the WAV files, progress chunks, log
 * lines and errors that come out. The tests that record follow one path: samples go into a ring, a
 * feed over that ring goes to spawn_worker, stop runs with a RecordingSeam, and finish_writing
 * joins the writers before the files are looked at. Most of them fill the ring before the worker
 * starts, so the result rests on the stop draining it and not on thread timing. Standard error is
 * captured around the runs, and each capture has to be taken back before the next one begins.
 */
#include "capture_rig.hpp"

#include "korvanel/audio_recording/audio_capture_runtime.hpp"

#include "daw/mixer/capture_ring.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace korvanel::audio_recording {
namespace {

using testing::CaptureRig;
using testing::capture_start;
using testing::RecordingSeam;

struct Capture {
    std::vector<RecordedTakeFile> files;
    std::vector<engine_event::CaptureProgressChunk> progress;
    std::string log;
};

// Captures `input`, all of it in the ring before the worker starts, and stops at once.
Capture capture_all(CaptureRig& rig, CaptureLayout layout, const std::vector<float>& input,
                    CaptureOptions options) {
    // One sample larger than the input, so the whole input fits and an empty take still gets a
    // ring of nonzero size.
    auto ring = std::make_shared<daw::core::FloatRing>(input.size() + 1);
    ring->write(input);
    ::testing::internal::CaptureStderr();
    AudioCaptureRuntime runtime(rig.folder.path(), std::move(options));
    EXPECT_TRUE(runtime.spawn_worker(capture_start("Track 1", layout), std::make_unique<FloatRingFeed>(ring)));
    RecordingSeam seam;
    runtime.stop(seam);
    Capture out;
    // Has to come before the log is read: it joins the writers, so what they print while closing a
    // take is already in the captured text.
    out.files = testing::finish_writing(runtime);
    out.progress = runtime.drain_progress();
    out.log = ::testing::internal::GetCapturedStderr();
    return out;
}

TEST(AudioCapture, BucketsAreAFiftiethOfASecondButAtLeast64Frames) {
    // A fiftieth of 48,000 is 960 and of 44,100 is 882. For 2,000 it would be 40, which the lower
    // bound raises to 64, and a rate of 0 gives the bound as well.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{48'000, 960}, {44'100, 882}, {2'000, 64}, {0, 64}};
    for (const auto& [rate, frames] : cases) EXPECT_EQ(capture_bucket_frames(rate), frames) << rate;
}

TEST(AudioCapture, TakesItsChannelsFromTheFirstInputChannelAndPadsMissingOnesWithSilence) {
    std::vector<float> input;
    for (int frame = 0; frame < 50; ++frame) {
        // Each value names its own frame and channel: frame 3, channel 2 holds 14. The largest is
        // 199, so the floats are exact and can be compared with ==.
        for (int c = 0; c < 4; ++c) input.push_back(static_cast<float>(frame * 4 + c));
    }
    // Starting at channel 2 the take gets input channels 2 and 3. Starting at 3 only the left side
    // has an input, since there is no channel 4, and the right side must be silent.
    for (const std::uint32_t first : {2U, 3U}) {
        CaptureRig rig;
        const Capture capture = capture_all(rig, CaptureLayout{4, first, 2, 48'000}, input, rig.options());
        ASSERT_EQ(capture.files.size(), 1u);
        const auto wav = testing::read_wav(capture.files[0].path);
        ASSERT_EQ(wav.frames, 50);
        ASSERT_EQ(wav.channels, 2);
        for (int frame = 0; frame < 50; ++frame) {
            EXPECT_EQ(wav.samples[frame * 2], static_cast<float>(frame * 4 + first));
            EXPECT_EQ(wav.samples[frame * 2 + 1], first == 2 ? static_cast<float>(frame * 4 + 3) : 0.0F);
        }
    }
}

TEST(AudioCapture, ReportsEachWholeBucketsSignedPeaksButNotAPartialLastBucket) {
    std::vector<float> input;
    for (int frame = 0; frame < 64; ++frame) input.insert(input.end(), {0.2F, -0.7F});
    for (int frame = 0; frame < 10; ++frame) input.insert(input.end(), {0.5F, 0.5F});
    CaptureRig rig;
    // At 2,000 Hz a bucket is 64 frames, so the first loop fills exactly one and the ten frames of
    // 0.5 are left as a partial one.
    const Capture capture = capture_all(rig, CaptureLayout{2, 0, 2, 2'000}, input, rig.options());
    ASSERT_EQ(capture.progress.size(), 1u);
    // The left channel's 0.2 is smaller in magnitude than the -0.7 beside it and does not appear
    // as a positive peak; neither does the 0.5 of the partial bucket. The closing 74 still counts
    // all frames, 64 + 10.
    EXPECT_EQ(capture.progress[0], (engine_event::CaptureProgressChunk{"Track 1", 0.0, 2'000, 64, 0, {-0.7F, 0.0F}, 74}));
    ASSERT_EQ(capture.files.size(), 1u);
    EXPECT_EQ(capture.files[0].frames, 74u);
}

TEST(AudioCapture, StoppingAtOnceKeepsWhatIsInTheRingAndReportsNoPartialBucket) {
    CaptureRig rig;
    // 100 frames are far short of the 960 that make a bucket at 48 kHz, so no progress may be
    // reported although the file holds all of them.
    const Capture capture = capture_all(rig, CaptureLayout{2, 0, 2, 48'000}, testing::ramp(0, 100, 2), rig.options());
    EXPECT_TRUE(capture.progress.empty());
    ASSERT_EQ(capture.files.size(), 1u);
    EXPECT_EQ(testing::read_wav(capture.files[0].path).samples, testing::ramp(0, 100, 2));
    EXPECT_NE(capture.log.find("[audio-capture] take finalized: track=Track 1 frames=100 sr=48000 truncated=false\n"),
              std::string::npos)
        << capture.log;
}

// A tmpfs of 64 KiB mounted on a folder of its own: a disk that fills.
// Mounting needs root; without it the test skips.
class FullDisk {
public:
    FullDisk() {
        // The mount point must exist before the mount. If the mount fails, mounted_ stays false
        // and the folder is a plain one without a size limit, so callers have to check mounted()
        // first.
        std::filesystem::create_directories(path());
        mounted_ = ::mount("tmpfs", path().c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~FullDisk() {
        // The destructor body runs before folder_ is destroyed, so the tmpfs is off the path by
        // the time the temporary folder goes. MNT_DETACH lets the unmount succeed even while a
        // file in it is still open.
        if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    [[nodiscard]] bool mounted() const noexcept { return mounted_; }
    [[nodiscard]] std::filesystem::path path() const { return folder_.path() / "small"; }

private:
    daw::testing::TemporaryFolder folder_{"korvanel-full-disk"};
    bool mounted_ = false;
};

// Where a RIFF file's "data" chunk ends by its own size; 0 without one.
std::uint64_t data_chunk_end(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads a little-endian 32-bit size by starting at its highest byte: the bytes 00 01 00 00
    // give 256.
    const auto size_at = [&](std::size_t at) {
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return size;
    };
    // The first chunk follows the 12 bytes of RIFF, size and WAVE. Each chunk has an 8-byte
    // header, and an odd size is followed by a pad byte: a chunk of 5 bytes at 12 puts the next at
    // 12 + 8 + 5 + 1 = 26. The loop condition keeps the size field inside the bytes read.
    for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + size_at(at + 4) + (size_at(at + 4) & 1U)) {
        // The end comes from the header alone and may lie beyond the real end of the file, which
        // is what the caller compares.
        if (bytes.compare(at, 4, "data") == 0) return at + 8 + size_at(at + 4);
    }
    return 0;
}

struct WrittenTakes {
    std::vector<RecordedTakeFile> files;
    // Starts as an error with its own text, so a callback that never runs cannot pass for a
    // successful write or for the expected failure.
    std::expected<void, std::string> answer = std::unexpected(std::string("not answered"));
    std::string log;
};

// Captures `input` into takes under `audio_folder` and waits for the stop's answer.
WrittenTakes record_into(const std::filesystem::path& audio_folder, const std::vector<float>& input) {
    // Supplies only the options here, as the takes go to audio_folder. It must outlive the runtime
    // because the clock in those options points back to it.
    CaptureRig rig;
    auto ring = std::make_shared<daw::core::FloatRing>(input.size() + 1);
    ring->write(input);
    WrittenTakes out;
    ::testing::internal::CaptureStderr();
    {
        // The inner scope destroys the runtime before the log is read, so anything printed on its
        // way out is captured too.
        AudioCaptureRuntime runtime(audio_folder, rig.options());
        EXPECT_TRUE(runtime.spawn_worker(capture_start("Track 1", {2, 0, 2, 2'000}), std::make_unique<FloatRingFeed>(ring)));
        RecordingSeam seam;
        runtime.stop(seam);
        // The callback writes through a reference, so out is declared outside the runtime's scope
        // and is still there whenever the runtime calls it.
        runtime.answer_when_written([&out](std::expected<void, std::string> written) { out.answer = std::move(written); });
        out.files = testing::finish_writing(runtime);
    }
    out.log = ::testing::internal::GetCapturedStderr();
    return out;
}

// A write that fails keeps what reached the disk as a clip marked truncated,
// with a header that gives exactly the frames the file holds, and the failure
// reaches whoever waits for the takes; a take whose file cannot be made is
// lost, and says so the same way.
TEST(AudioCapture, ATakeWhoseWriteFailsIsKeptUpToTheFailureAndTheFailureIsAnswered) {
    const std::vector<float> input = testing::ramp(0, 20'000, 2); // 160 kB
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const WrittenTakes full = record_into(disk.path(), input);
    // Must stop the test when there is a value, because error() may only be called on an expected
    // that holds an error.
    ASSERT_FALSE(full.answer);
    EXPECT_TRUE(full.answer.error().starts_with("track=Track 1: audio io error: write wav ")) << full.answer.error();
    EXPECT_NE(full.answer.error().find("No space left on device"), std::string::npos) << full.answer.error();
    ASSERT_EQ(full.files.size(), 1u) << full.log;
    const RecordedTakeFile& take = full.files[0];
    EXPECT_TRUE(take.truncated);
    // At 8 bytes a frame, 64 KiB hold at most 8,192 frames, so the take ends well before 20,000.
    // The exact count is left open and the checks below use the one reported.
    EXPECT_GT(take.frames, 0u);
    EXPECT_LT(take.frames, 20'000u);
    const testing::WavContent read = testing::read_wav(take.path);
    EXPECT_EQ(read.frames, static_cast<std::int64_t>(take.frames)) << "the header gives the frames of the clip";
    EXPECT_EQ(read.samples, testing::ramp(0, take.frames, 2)) << "the head of the take, unchanged";
    // Equality rules out both a header that claims more than the file has and leftover bytes of a
    // half-finished write.
    EXPECT_EQ(data_chunk_end(take.path), std::filesystem::file_size(take.path)) << "nothing after the samples";
    EXPECT_NE(full.log.find("[audio-capture] take cut short: track=Track 1 frames=" + std::to_string(take.frames) +
                            " of 20000\n"),
              std::string::npos)
        << full.log;

    CaptureRig blocked;
    // The temporary stream closes at the end of the statement, leaving a regular file at the path
    // where the runtime needs a directory.
    std::ofstream(blocked.recordings()) << "a file where the folder goes";
    const WrittenTakes lost = record_into(blocked.folder.path(), input);
    EXPECT_TRUE(lost.files.empty());
    ASSERT_FALSE(lost.answer);
    EXPECT_TRUE(lost.answer.error().starts_with("track=Track 1: audio io error: create " + blocked.recordings().string() +
                                                ": "))
        << lost.answer.error();
}

TEST(AudioCapture, ATakeAtItsLongestLengthKeepsItsHeadAndIsMarkedTruncated) {
    // 48,000 frames x 2 channels x 600 s.
    EXPECT_EQ(take_capacity_samples(48'000, 2, 600), 57'600'000u);
    // 600 s of 384 kHz 8-channel float would overflow the file's 32-bit sizes.
    EXPECT_LT(take_capacity_samples(384'000, 8, 600) * sizeof(float), 0xFFFF'FFFFULL);
    // The capped capacity must still be a multiple of the channel count, or a full take would end
    // inside a frame.
    EXPECT_EQ(take_capacity_samples(384'000, 8, 600) % 8, 0u);

    CaptureRig rig;
    CaptureOptions options = rig.options();
    // One second at 2,000 Hz allows 2,000 of the 3,000 frames captured below.
    options.max_take_seconds = 1;
    const Capture capture = capture_all(rig, CaptureLayout{2, 0, 2, 2'000}, testing::ramp(0, 3'000, 2), options);
    ASSERT_EQ(capture.files.size(), 1u);
    EXPECT_TRUE(capture.files[0].truncated);
    EXPECT_EQ(capture.files[0].frames, 2'000u);
    EXPECT_EQ(testing::read_wav(capture.files[0].path).samples, testing::ramp(0, 2'000, 2));
}

// The writer finds 3.5 s of a running take waiting at once: it still
// checkpoints after each whole second, not once for all of it.
TEST(AudioCapture, TheFileIsCheckpointedAfterEverySecondOfAudioEvenWhenItArrivesAtOnce) {
    CaptureRig rig;
    CaptureOptions options = rig.options();
    // Atomic and shared because the observer may run on another thread while this one polls the
    // count.
    auto checkpoints = std::make_shared<std::atomic<int>>(0);
    options.checkpoint_observer = [checkpoints](std::chrono::nanoseconds) { ++*checkpoints; };
    // 7,000 frames at 2,000 Hz are 3.5 s: three whole seconds, each with a checkpoint, and a half
    // second that gets none.
    const std::vector<float> input = testing::ramp(0, 7'000, 2);
    auto ring = std::make_shared<daw::core::FloatRing>(input.size() + 1);
    ring->write(input);
    ::testing::internal::CaptureStderr();
    AudioCaptureRuntime runtime(rig.folder.path(), options);
    ASSERT_TRUE(runtime.spawn_worker(capture_start("Track 1", {2, 0, 2, 2'000}), std::make_unique<FloatRingFeed>(ring)));
    // Waits for the checkpoints before stopping, so they belong to a running take. The deadline
    // turns a missing one into a failed count below instead of a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (checkpoints->load() < 3 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    RecordingSeam seam;
    runtime.stop(seam);
    const auto files = testing::finish_writing(runtime);
    (void)::testing::internal::GetCapturedStderr();
    // Read after the writers are joined, so a fourth checkpoint made while closing the file would
    // show here.
    EXPECT_EQ(checkpoints->load(), 3);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(testing::read_wav(files[0].path).samples, input);
}

TEST(AudioCapture, AnEmptyTakeIsSkippedAndItsFileRemoved) {
    CaptureRig rig;
    const Capture capture = capture_all(rig, CaptureLayout{2, 0, 2, 48'000}, {}, rig.options());
    EXPECT_TRUE(capture.files.empty());
    EXPECT_NE(capture.log.find("[audio-capture] skip empty take: track=Track 1\n"), std::string::npos) << capture.log;
    // The folder itself has to remain, since is_empty throws for a path that does not exist.
    EXPECT_TRUE(std::filesystem::is_empty(rig.recordings()));
}

TEST(AudioCapture, StopRemovesTheTapsReleasesTheRingsAndCountsTheTakes) {
    CaptureRig rig;
    AudioCaptureRuntime runtime(rig.folder.path(), rig.options());
    RecordingSeam seam;
    // With no worker running, a stop counts no takes and must not ask for a release.
    EXPECT_EQ(runtime.stop(seam), 0u);
    EXPECT_EQ(seam.releases, 0);

    for (const char* track : {"a", "b"}) {
        auto ring = std::make_shared<daw::core::FloatRing>(64);
        ASSERT_TRUE(runtime.spawn_worker(capture_start(track, {2, 0, 2, 48'000}), std::make_unique<FloatRingFeed>(ring)));
    }
    runtime.add_capture_tap(daw::core::AudioSourceId{7});
    EXPECT_EQ(runtime.running_workers(), 2u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runtime.stop(seam), 2u);
    EXPECT_TRUE(testing::finish_writing(runtime).empty());
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(runtime.has_running_workers());
    // The seam keeps the taps of its latest call, so this is the list given by the second stop.
    EXPECT_EQ(seam.removed, (std::vector{daw::core::AudioSourceId{7}}));
    // The seam served both stops: one release covers two takes, and the idle stop added none.
    EXPECT_EQ(seam.releases, 1);
}

// A dropped block comes back as silence, so what follows keeps its time.
TEST(AudioCapture, AnOverrunTapKeepsTheProducedLengthAndSaysHowMuchWasDropped) {
    CaptureRig rig;
    // 256 samples are 128 stereo frames, exactly one block, so a producer that does not wait soon
    // finds the ring full.
    auto ring = std::make_shared<daw::core::FloatRing>(256);
    daw::mixer::CaptureRingWriter writer(ring);
    ::testing::internal::CaptureStderr();
    AudioCaptureRuntime runtime(rig.folder.path(), rig.options());
    // The feed shares the writer's drop counter, which is how the worker learns how much silence
    // to put back.
    ASSERT_TRUE(runtime.spawn_worker(capture_start("fast", {2, 0, 2, 48'000}),
                                     std::make_unique<FloatRingFeed>(ring, writer.dropped_samples())));
    constexpr std::uint64_t kBlocks = 400;
    constexpr std::uint64_t kFrames = 128;
    std::thread producer([&] {
        for (std::uint64_t block = 0; block < kBlocks; ++block) {
            const std::vector<float> samples = testing::ramp(block * kFrames, kFrames, 2);
            writer.push(samples);
            // Yields now and then so the worker gets a chance to drain, while the blocks between
            // still come in bursts.
            if (block % 8 == 0) std::this_thread::yield();
        }
    });
    producer.join();
    RecordingSeam seam;
    runtime.stop(seam);
    const auto files = testing::finish_writing(runtime);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Without a drop the length checks below would prove nothing about overruns.
    ASSERT_GT(writer.dropped_samples()->load(), 0u);
    ASSERT_EQ(files.size(), 1u);
    // 400 x 128 = 51,200 frames, dropped ones included. Only the length is compared, as where the
    // drops fall depends on timing.
    EXPECT_EQ(files[0].frames, kBlocks * kFrames);
    EXPECT_EQ(testing::read_wav(files[0].path).frames, static_cast<std::int64_t>(kBlocks * kFrames));
    EXPECT_NE(log.find("[audio-capture] capture overrun: track=fast dropped="), std::string::npos) << log;
}

// A feed whose device left frames out: the ring holds what arrived, the
// gaps say where the rest was missing.
class GappedFeed final : public CaptureFeed {
public:
    GappedFeed(std::shared_ptr<daw::core::FloatRing> ring, std::vector<FeedGap> gaps)
        : ring_(std::move(ring)), gaps_(std::move(gaps)) {}
    std::size_t read(std::span<float> out) noexcept override { return ring_->read(out); }
    [[nodiscard]] std::size_t readable() const noexcept override { return ring_->readable(); }
    // Always 0, so all silence in the take comes from the gaps and none from overruns.
    [[nodiscard]] std::uint64_t dropped_samples() const noexcept override { return 0; }
    // Hands out each gap once, in the order given, and then nullopt for good.
    [[nodiscard]] std::optional<FeedGap> next_gap() noexcept override {
        if (next_ == gaps_.size()) return std::nullopt;
        return gaps_[next_++];
    }

private:
    std::shared_ptr<daw::core::FloatRing> ring_;
    std::vector<FeedGap> gaps_;
    std::size_t next_ = 0;
};

// Frames the device never delivered come back as silence just where they
// were missing, so every frame after a gap keeps its time; the take tells of
// its gaps in one line at its end.
TEST(AudioCapture, FramesTheDeviceNeverDeliveredComeBackAsSilenceWhereTheyWereMissing) {
    struct Missing {
        std::uint64_t first_frame;
        std::uint64_t frames;
    };
    // Gaps inside a pop, one right after another and one at a pop's end.
    const std::vector<Missing> missing = {{1'000, 256}, {1'300, 3}, {2'048 + 259, 500}, {5'000, 1}};
    constexpr std::uint64_t kFrames = 6'000;
    constexpr std::uint32_t kChannels = 2;
    std::vector<float> delivered;
    std::vector<FeedGap> gaps;
    std::vector<float> expected;
    for (std::uint64_t frame = 0; frame < kFrames; ++frame) {
        const auto gap = std::ranges::find_if(missing, [&](const Missing& m) {
            return frame >= m.first_frame && frame < m.first_frame + m.frames;
        });
        const std::vector<float> samples = testing::ramp(frame, 1, kChannels);
        if (gap == missing.end()) {
            delivered.insert(delivered.end(), samples.begin(), samples.end());
            expected.insert(expected.end(), samples.begin(), samples.end());
            continue;
        }
        // Recorded once, at the gap's first frame. Position and length count samples, and the
        // position counts delivered ones only: the gap at frame 1,300 comes after 1,044 delivered
        // frames and becomes {2,088, 6}.
        if (frame == gap->first_frame) gaps.push_back({delivered.size(), gap->frames * kChannels});
        expected.insert(expected.end(), kChannels, 0.0F);
    }
    CaptureRig rig;
    auto ring = std::make_shared<daw::core::FloatRing>(delivered.size());
    ring->write(delivered);
    ::testing::internal::CaptureStderr();
    AudioCaptureRuntime runtime(rig.folder.path(), rig.options());
    ASSERT_TRUE(runtime.spawn_worker(capture_start("gappy", {kChannels, 0, kChannels, 48'000}),
                                     std::make_unique<GappedFeed>(ring, gaps)));
    RecordingSeam seam;
    runtime.stop(seam);
    const auto files = testing::finish_writing(runtime);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(files.size(), 1u) << log;
    EXPECT_EQ(files[0].frames, kFrames);
    EXPECT_EQ(testing::read_wav(files[0].path).samples, expected);
    // The line counts frames, not samples: 256 + 3 + 500 + 1 = 760.
    const std::string line = "[audio-capture] input gaps filled with silence: track=gappy gaps=4 frames=760\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Searches on from behind the line just found, so a second report for the same take would be
    // noticed.
    EXPECT_EQ(log.find("input gaps", log.find(line) + line.size()), std::string::npos) << "one line per take: " << log;
}

// Without an audio folder the writer cannot start; the takes wait for one.
TEST(AudioCapture, TakesWaitForAWriterThatCouldNotStart) {
    CaptureRig rig;
    auto ring = std::make_shared<daw::core::FloatRing>(1'024);
    ring->write(testing::ramp(0, 300, 2));
    ::testing::internal::CaptureStderr();
    AudioCaptureRuntime runtime(std::nullopt, rig.options());
    ASSERT_TRUE(runtime.spawn_worker(capture_start("late", {2, 0, 2, 48'000}), std::make_unique<FloatRingFeed>(ring)));
    RecordingSeam seam;
    runtime.stop(seam);
    // A tick that still has no folder must neither produce a file nor lose the waiting take.
    runtime.tick_wav_writer(std::nullopt);
    EXPECT_TRUE(runtime.take_written_files().empty());
    // Now the writer can start. This has to come before finish_writing, which is given no folder.
    runtime.tick_wav_writer(rig.folder.path());
    const auto files = testing::finish_writing(runtime);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(testing::read_wav(files[0].path).samples, testing::ramp(0, 300, 2));
}

} // namespace
} // namespace korvanel::audio_recording
