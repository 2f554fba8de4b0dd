// The real `korvanel` with FIFOs in place of its own files: start-up reads the
// bridge descriptor on the main thread and "preferences_load" reads on the
// command thread; neither may wait for a writer that never comes.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "daw/testing/fifo_in_place.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace korvanel::bootstrap {
namespace {

using testing::Finished;
using testing::kReady;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::with_executable;

Finished ctl(const Sandbox& sandbox, const std::string& command) {
    SpawnedProcess call({KORVANEL_CTL_EXECUTABLE, "call", command, "{}"}, sandbox.environment());
    return call.wait();
}

TEST(ExecutableOwnedFiles, FifosInPlaceOfTheDescriptorAndThePreferencesAreRefusedAtOnce) {
    Sandbox sandbox;
    std::filesystem::create_directories(sandbox.data_dir());
    const daw::testing::FifoInPlace descriptor(sandbox.data_dir() / "mcp-bridge.json");
    const daw::testing::FifoInPlace preferences(sandbox.data_dir() / "preferences.json");
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), sandbox.environment());
    ASSERT_TRUE(korvanel.read_until(kReady, false, 30000)) << "start-up waited\n" << korvanel.err_so_far();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(descriptor.path())))
        << "no descriptor, so removed as stale";

    const Finished loaded = ctl(sandbox, "preferences_load");
    EXPECT_TRUE(loaded.exited_with(1)) << loaded.status;
    EXPECT_EQ(loaded.err, "read " + preferences.path().string() + ": not a regular file\n");
    EXPECT_TRUE(ctl(sandbox, "audio_engine_epoch").exited_with(0)) << "the command thread goes on";

    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
}

} // namespace
} // namespace korvanel::bootstrap
