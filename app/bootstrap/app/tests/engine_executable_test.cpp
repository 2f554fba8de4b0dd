// The real `korvanel` with its audio engine: on the JACK test server, and
// with no audio server it can reach, driven with the real `korvanel-ctl`.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using testing::Finished;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::with_executable;
namespace json = daw::core::json;

using korvanel::bootstrap::testing::kReady;

json::Value ctl_answer(const Sandbox& sandbox, const std::string& command, const std::string& payload = "{}") {
    SpawnedProcess ctl({KORVANEL_CTL_EXECUTABLE, "call", command, payload}, sandbox.environment());
    const Finished finished = ctl.wait();
    EXPECT_TRUE(finished.exited_with(0)) << command << ": " << finished.err;
    return json::parse(finished.out).value_or(json::Value());
}

// The environment with `name` set to `value` in place of any value it had.
std::vector<std::string> with_variable(std::vector<std::string> environment, const std::string& name,
                                       const std::string& value) {
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    environment.push_back(name + "=" + value);
    return environment;
}

// The variable's value in this process with `option` added.
std::string with_option(const char* variable, const std::string& option) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? std::string(value) + ":" + option : option;
}

bool wait_for_thread(const SpawnedProcess& process, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!process.has_thread_named(name)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The engine worker, the meter emitter, the panic monitor and the device
// subscriber (its listener, or its polling thread when the host has none).
void expect_engine_threads(const SpawnedProcess& korvanel) {
    for (const char* name : {"daw-engine", "korvanel-meter-emit", "korvanel-panic-monitor"}) {
        EXPECT_TRUE(wait_for_thread(korvanel, name)) << name;
    }
    EXPECT_TRUE(korvanel.has_thread_named("device-event-bridge") ||
                korvanel.has_thread_named("device-event-subscriber-polling"));
}

TEST(ExecutableEngine, OnTheJackServerTheEngineRunsAndAQuitEndsIt) {
    const char* server = std::getenv("KORVANEL_TEST_JACK_SERVER");
    if (server == nullptr) GTEST_SKIP() << "KORVANEL_TEST_JACK_SERVER is not set (no JACK test server)";
    Sandbox sandbox(true);
    auto environment = with_variable(sandbox.environment(), "JACK_DEFAULT_SERVER", server);
    environment = with_variable(std::move(environment), "KORVANEL_AUDIO_BACKEND", "jack");
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), environment);
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.out_so_far() << korvanel.err_so_far();

    const auto status = ctl_answer(sandbox, "audio_engine_status");
    ASSERT_TRUE(status.is_object()) << status.dump();
    EXPECT_TRUE(status["running"].get<bool>()) << status.dump();
    EXPECT_EQ(status["sampleRate"].get<std::uint32_t>(), 48'000u) << status.dump();
    EXPECT_EQ(status["bufferFrames"].get<std::uint32_t>(), 256u) << "the server's period";
    EXPECT_EQ(status["channels"].get<std::uint32_t>(), 2u);
    EXPECT_EQ(ctl_answer(sandbox, "audio_engine_epoch").get<std::uint64_t>(), 1u);
    const auto clock = ctl_answer(sandbox, "audio_clock_state");
    EXPECT_EQ(clock["status"], "stopped");
    EXPECT_EQ(clock["sampleRate"].get<std::uint32_t>(), 48'000u);
    const auto outputs = ctl_answer(sandbox, "audio_list_devices");
    ASSERT_TRUE(outputs.is_array() && !outputs.empty()) << outputs.dump();
    EXPECT_EQ(outputs[0]["name"], "system") << "the server's playback ports";

    // A new project installed, played and stopped through the engine worker.
    const auto project = ctl_answer(sandbox, "default_project");
    ASSERT_TRUE(project.is_object()) << project.dump();
    EXPECT_TRUE(ctl_answer(sandbox, "transport_set_project", project.dump()).is_null());
    EXPECT_TRUE(ctl_answer(sandbox, "transport_play").is_null());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto moving = [](const json::Value& snapshot) {
        return snapshot.is_object() && snapshot.value("status", "") == "playing" &&
               snapshot.value("positionSamples", std::uint64_t{0}) > 0;
    };
    json::Value snapshot;
    do {
        snapshot = ctl_answer(sandbox, "transport_initial_snapshot");
    } while (!moving(snapshot) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(moving(snapshot)) << snapshot.dump();
    EXPECT_EQ(snapshot.value("projectRevision", std::uint64_t{0}), 1u) << snapshot.dump();
    EXPECT_TRUE(ctl_answer(sandbox, "transport_stop").is_null()) << "answered once the worker has stopped";
    EXPECT_EQ(ctl_answer(sandbox, "audio_clock_state")["status"], "stopped");

    // The bus meters were attached: the emitter streams them.
    SpawnedProcess meters({KORVANEL_CTL_EXECUTABLE, "events", "audio:meter-update"}, sandbox.environment());
    ASSERT_TRUE(meters.read_until("\n")) << meters.err_so_far();
    const auto update = json::parse(meters.out_so_far().substr(0, meters.out_so_far().find('\n')));
    ASSERT_TRUE(update && update->is_object()) << meters.out_so_far();
    EXPECT_EQ((*update)["payload"].size(), 33u) << "the master, 16 return and 16 folder buses";
    expect_engine_threads(korvanel);

    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
    EXPECT_EQ(testing::without_device_lines(finished.err), "");
    EXPECT_TRUE(meters.wait().exited_with(0)) << "the event stream ends with the application";
}

TEST(ExecutableEngine, WithoutAReachableServerItSaysSoAndItsWorkersStillRun) {
    Sandbox sandbox(true);
    auto environment = with_variable(sandbox.environment(), "JACK_DEFAULT_SERVER",
                                     "korvanel-absent-" + std::to_string(::getpid()));
    environment = with_variable(std::move(environment), "KORVANEL_AUDIO_BACKEND", "jack");
    // The system MIDI library's JACK client keeps one ring buffer when the
    // server cannot be reached; that is the library's, not ours. Its frame
    // shows only with the slow unwinder.
    const auto suppressions = sandbox.root / "leaks.supp";
    std::ofstream(suppressions) << "leak:MidiOutJack::connect\n";
    environment = with_variable(std::move(environment), "LSAN_OPTIONS",
                                with_option("LSAN_OPTIONS", "suppressions=" + suppressions.string()));
    environment = with_variable(std::move(environment), "ASAN_OPTIONS",
                                with_option("ASAN_OPTIONS", "fast_unwind_on_malloc=0"));
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), environment);
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.out_so_far() << korvanel.err_so_far();
    const std::string meter_line = "\n[meter] attach bus meters failed: audio engine not started\n";
    ASSERT_TRUE(korvanel.read_until(meter_line, true)) << korvanel.err_so_far();
    const std::string& err = korvanel.err_so_far();
    const auto audio_line = err.find("[audio] audio engine start failed: ");
    ASSERT_NE(audio_line, std::string::npos) << err;
    EXPECT_TRUE(audio_line == 0 || err[audio_line - 1] == '\n') << err;
    EXPECT_EQ(err.find('\n', audio_line), err.find(meter_line)) << "the meter line follows the audio line\n" << err;

    const auto status = ctl_answer(sandbox, "audio_engine_status");
    EXPECT_FALSE(status["running"].get<bool>()) << status.dump();
    EXPECT_EQ(ctl_answer(sandbox, "audio_engine_epoch").get<std::uint64_t>(), 0u);
    EXPECT_EQ(ctl_answer(sandbox, "audio_clock_state").dump(), R"({"positionSamples":0,"sampleRate":0,"status":"stopped"})");
    expect_engine_threads(korvanel);

    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
}

} // namespace
} // namespace korvanel::bootstrap
