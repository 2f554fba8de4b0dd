// A take cut by a crash is repaired when the application starts: a child
// writing a take is killed after its last checkpoint, the real executable
// starts on the same data folder, and afterwards sox reads the take to its
// last whole frame, and the start said so in one line.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "korvanel/audio_recording/take_file.hpp"

#include "daw/testing/sox_frame_count.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kCheckpointed = 48'000;
constexpr std::uint64_t kWritten = 72'000;

float sample_of(std::uint64_t frame, int channel) {
    return static_cast<float>(frame % 4'096) / 4'096.0F * (channel == 0 ? 1.0F : -1.0F);
}

// The child: a take with a checkpoint after one second and half a second more
// on the disk, then killed before anything finalizes it.
[[noreturn]] void write_take_until_killed(const std::filesystem::path& audio_folder) {
    auto take = audio_recording::TakeWavFile::create(audio_folder, "vox", 1, 2, 48'000);
    if (!take) std::_Exit(2);
    std::vector<float> samples;
    for (std::uint64_t frame = 0; frame < kWritten; ++frame) {
        samples.push_back(sample_of(frame, 0));
        samples.push_back(sample_of(frame, 1));
    }
    const std::span<const float> all(samples);
    if (!take->append(all.first(2 * kCheckpointed)) || !take->checkpoint() ||
        !take->append(all.subspan(2 * kCheckpointed))) {
        std::_Exit(3);
    }
    take->start_writeback();
    ::raise(SIGKILL);
    std::_Exit(4);
}

TEST(TakeRepairAtStart, ATakeCutByACrashReadsToItsLastWholeFrameAfterTheNextStart) {
    testing::Sandbox sandbox;
    const std::filesystem::path audio = sandbox.data_dir() / "audio";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_take_until_killed(audio);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::filesystem::path take = audio / "recordings" / "rec-1-vox.wav";
    ASSERT_EQ(daw::testing::sox_frame_count(take), static_cast<long long>(kCheckpointed))
        << "readers stop at the checkpoint";
    // Half a frame begun when the child died.
    std::ofstream(take, std::ios::binary | std::ios::app).write("\x01\x02\x03\x04", 4);

    testing::SpawnedProcess process(testing::with_executable({"--no-mcp"}), sandbox.environment());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The repair is a setup step: wait for its effect, and for the quit signals to be watched.
    const auto repaired = [&] { return daw::testing::sox_frame_count(take) == static_cast<long long>(kWritten); };
    while ((!repaired() || !process.has_thread_named("korvanel-signals")) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ::kill(process.pid(), SIGTERM);
    const testing::Finished finished = process.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
    // One line of the repair, whatever the audio layers say of their devices.
    const std::string line = "[audio-capture] repaired take cut by a crash: " + take.string() +
                             " frames=" + std::to_string(kWritten) + " (header had " + std::to_string(kCheckpointed) +
                             ")\n";
    const std::size_t at = finished.err.find(line);
    EXPECT_NE(at, std::string::npos) << finished.err;
    EXPECT_EQ(finished.err.find("[audio-capture]"), at) << finished.err;
    EXPECT_EQ(finished.err.find("[audio-capture]", at + 1), std::string::npos) << finished.err;
    EXPECT_EQ(daw::testing::sox_frame_count(take), static_cast<long long>(kWritten));
    // The last whole frame is the file's end: the half frame is gone.
    std::ifstream in(take, std::ios::binary);
    in.seekg(-8, std::ios::end);
    float last[2] = {};
    in.read(reinterpret_cast<char*>(last), sizeof last);
    EXPECT_EQ(last[0], sample_of(kWritten - 1, 0));
    EXPECT_EQ(last[1], sample_of(kWritten - 1, 1));
}

} // namespace
} // namespace korvanel::bootstrap
