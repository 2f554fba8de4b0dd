// The real `korvanel` on the JACK test server, asked to quit while engine
// restarts for a new configuration are under way: quit waits for them before
// the audio engine stops, so no engine is installed after it and every client
// is gone when the process ends.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using testing::Finished;
using testing::kReady;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::with_executable;

// The ports of the server whose client's name starts with `client`.
std::vector<std::string> ports_of(const std::string& server, const std::string& client) {
    SpawnedProcess listing({"/usr/bin/jack_lsp", "-s", server}, {"PATH=/usr/bin:/bin", "JACK_NO_AUDIO_RESERVATION=1"});
    const Finished finished = listing.wait();
    std::vector<std::string> ports;
    std::size_t start = 0;
    while (start < finished.out.size()) {
        const std::size_t end = finished.out.find('\n', start);
        std::string line = finished.out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.starts_with(client)) ports.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return ports;
}

TEST(ExecutableEngineRestart, AQuitWhileRestartsRunEndsCleanlyWithNoEngineLeft) {
    const char* server = std::getenv("KORVANEL_TEST_JACK_SERVER");
    if (server == nullptr) GTEST_SKIP() << "KORVANEL_TEST_JACK_SERVER is not set (no JACK test server)";
    Sandbox sandbox(true);
    auto environment = sandbox.environment();
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("JACK_DEFAULT_SERVER="); });
    environment.push_back(std::string("JACK_DEFAULT_SERVER=") + server);
    environment.push_back("KORVANEL_AUDIO_BACKEND=jack");
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), environment);
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.out_so_far() << korvanel.err_so_far();

    // Each call restarts the engine (its buffer size changes) and counts a new
    // engine epoch. The first one shows that it does; the next ones queue on
    // the engine's lifecycle lock, so once one of them has installed its
    // engine the next is running, and the quit comes then.
    const auto restart = [&](const char* frames) {
        return std::make_unique<SpawnedProcess>(
            std::vector<std::string>{KORVANEL_CTL_EXECUTABLE, "call", "audio_set_engine_config",
                                     std::string(R"({"config":{"sampleRate":48000,"bufferSize":)") + frames + "}}"},
            sandbox.environment());
    };
    // The engine starts asking for 512 frames: 256 restarts it.
    const Finished first = restart("256")->wait();
    ASSERT_TRUE(first.exited_with(0)) << first.err;
    ASSERT_EQ(first.out, "{\"routingDiagnostics\":[],\"droppedPluginInstances\":[]}\n");
    // Three at once: the control socket serves four clients, and the fourth
    // place asks for the epoch.
    std::vector<std::unique_ptr<SpawnedProcess>> calls;
    for (const char* frames : {"512", "256", "512"}) calls.push_back(restart(frames));
    const auto epoch = [&] {
        const Finished answer =
            SpawnedProcess({KORVANEL_CTL_EXECUTABLE, "call", "audio_engine_epoch"}, sandbox.environment()).wait();
        return std::atoi(answer.out.c_str());
    };
    const int first_epoch = epoch();
    ASSERT_GE(first_epoch, 2) << "the first restart counted no epoch";
    ASSERT_TRUE(daw::testing::eventually([&] { return epoch() > first_epoch; }, 30s)) << "no restart ran";
    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
    EXPECT_EQ(testing::without_device_lines(finished.err), "") << "no sanitizer report, no stray line";
    for (auto& call : calls) (void)call->wait();
    // The server drops the clients of an ended process within a cycle or two.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> left = ports_of(server, "korvanel");
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        left = ports_of(server, "korvanel");
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "no client of the application is left";
}

} // namespace
} // namespace korvanel::bootstrap
