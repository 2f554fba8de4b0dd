// A recording process killed in the middle of a take leaves a valid WAV file
// holding the take up to its last checkpoint, sample for sample; the repair
// a start makes then gives it every whole frame that reached the disk.

#include "capture_rig.hpp"

#include "korvanel/audio_recording/take_file_repair.hpp"

#include "daw/mixer/capture_ring.hpp"

#include "daw/testing/sox_frame_count.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace korvanel::audio_recording {
namespace {

constexpr std::uint32_t kRate = 48'000;
constexpr std::uint64_t kBlockFrames = 512;

// The child: a capture worker fed at the real-time pace by a producer thread
// through a capture tap ring, until it is killed.
[[noreturn]] void record_until_killed(const std::filesystem::path& folder) {
    auto ring = std::make_shared<daw::core::FloatRing>(32'768);
    daw::mixer::CaptureRingWriter writer(ring);
    AudioCaptureRuntime runtime(folder);
    if (!runtime.spawn_worker(testing::capture_start("crash", {2, 0, 2, kRate}),
                              std::make_unique<FloatRingFeed>(ring, writer.dropped_samples()))) {
        std::_Exit(2);
    }
    const auto began = std::chrono::steady_clock::now();
    for (std::uint64_t block = 0;; ++block) {
        writer.push(testing::ramp(block * kBlockFrames, kBlockFrames, 2));
        std::this_thread::sleep_until(began + std::chrono::microseconds((block + 1) * kBlockFrames * 1'000'000 / kRate));
    }
}

// Records in a child killed after `run_for`; the take file it left.
std::filesystem::path record_and_kill(const testing::CaptureRig& rig, std::chrono::milliseconds run_for) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) record_until_killed(rig.folder.path());
    std::this_thread::sleep_for(run_for);
    EXPECT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(rig.recordings())) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::filesystem::path() : files.front();
}

TEST(CaptureCrash, AKilledRecordingLeavesTheTakeUpToItsLastCheckpoint) {
    testing::CaptureRig rig;
    const std::filesystem::path take = record_and_kill(rig, std::chrono::milliseconds(2'500));
    ASSERT_FALSE(take.empty());
    const auto wav = testing::read_wav(take);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sample_rate, static_cast<int>(kRate));
    EXPECT_GE(wav.frames, 72'000) << "less than 1.5 s survived";
    EXPECT_EQ(wav.samples, testing::ramp(0, static_cast<std::uint64_t>(wav.frames), 2));
    EXPECT_EQ(daw::testing::sox_frame_count(take), wav.frames);
}

// The writer checkpoints every second and writes on every 100 ms, so a kill
// half a second after a checkpoint leaves samples past the header; the
// repair a start makes reads the take to its last whole frame, and sox agrees.
TEST(CaptureCrash, TheRepairAfterACrashGivesTheTakeItsLastWholeFrame) {
    constexpr std::uint64_t kFrameBytes = 2 * sizeof(float);
    for (int attempt = 0;; ++attempt) {
        testing::CaptureRig rig;
        const std::filesystem::path take = record_and_kill(rig, std::chrono::milliseconds(2'500));
        ASSERT_FALSE(take.empty());
        const std::uint64_t size = std::filesystem::file_size(take);
        const auto checkpointed = testing::read_wav(take).frames;
        ::testing::internal::CaptureStderr();
        const std::vector<RepairedTake> repaired = repair_cut_takes(rig.folder.path());
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (repaired.empty() && attempt < 3) continue; // the kill fell right after a checkpoint
        ASSERT_EQ(repaired.size(), 1u) << log;
        const auto wav = testing::read_wav(take);
        EXPECT_GT(wav.frames, checkpointed);
        EXPECT_EQ(repaired.front(), (RepairedTake{take, static_cast<std::uint64_t>(checkpointed),
                                                  static_cast<std::uint64_t>(wav.frames)}));
        // Whatever reached the disk past the last whole frame was less than a frame.
        const std::uint64_t header_bytes = std::filesystem::file_size(take) - wav.frames * kFrameBytes;
        EXPECT_LT(size - header_bytes - wav.frames * kFrameBytes, kFrameBytes);
        EXPECT_EQ(wav.samples, testing::ramp(0, static_cast<std::uint64_t>(wav.frames), 2));
        EXPECT_EQ(log, "[audio-capture] repaired take cut by a crash: " + take.string() + " frames=" +
                           std::to_string(wav.frames) + " (header had " + std::to_string(checkpointed) + ")\n");
        EXPECT_EQ(daw::testing::sox_frame_count(take), wav.frames);
        return;
    }
}

} // namespace
} // namespace korvanel::audio_recording
