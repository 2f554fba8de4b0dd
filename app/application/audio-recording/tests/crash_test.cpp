// A recording process killed in the middle of a take leaves a valid WAV file
// holding the take up to its last checkpoint, sample for sample.

#include "capture_rig.hpp"

#include "daw/mixer/capture_ring.hpp"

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

TEST(CaptureCrash, AKilledRecordingLeavesTheTakeUpToItsLastCheckpoint) {
    testing::CaptureRig rig;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) record_until_killed(rig.folder.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(2'500));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(rig.recordings())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const auto wav = testing::read_wav(files[0]);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sample_rate, static_cast<int>(kRate));
    EXPECT_GE(wav.frames, 72'000) << "less than 1.5 s survived";
    EXPECT_EQ(wav.samples, testing::ramp(0, static_cast<std::uint64_t>(wav.frames), 2));

    std::unique_ptr<FILE, int (*)(FILE*)> sox(
        ::popen(("sox --i -s '" + files[0].string() + "' 2>/dev/null").c_str(), "r"), ::pclose);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, sox.get()), nullptr);
    EXPECT_EQ(std::stoll(line), wav.frames);
}

} // namespace
} // namespace korvanel::audio_recording
