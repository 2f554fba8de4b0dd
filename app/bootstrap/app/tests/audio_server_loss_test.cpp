// The real `korvanel` on a JACK server of the test's own that dies while the
// transport plays: the loss shows in the engine status and the clock, a
// configuration on the server that came back plays again and the device
// hears it, and a quit with the server gone ends with code 0; one that stalls
// while playing is given up on in bounded time, and its end, or a quit while
// it stalls, leaves korvanel standing or ending with 0.

#include "ctl_calls.hpp"
#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/audio_jack/testing/private_jack_server.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using daw::audio_jack::testing::JackServerProcess;
using daw::testing::eventually;
using testing::Finished;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::ctl_answer;
using testing::with_executable;
using testing::with_variable;
namespace json = daw::core::json;

// Sends the stereo master to the port "main" and that port to the default device. Both tests send
// it at the start and again after a restart, so the engine is asked for the same setup each time.
constexpr const char* kMasterToDefault =
    R"({"config":{"sampleRate":48000,"bufferSize":512,"outputPortDescriptors":[{"id":"main","label":"Main","layout":{"kind":"stereo"}}],)"
    R"("logicalOutputRouting":{"masterOutputPortId":"main"},"deviceRouting":{"outputs":{"main":{"kind":"deviceDefault"}}}}})";
// Its answer on an engine that holds no plug-in.
constexpr std::string_view kConfigured = R"({"droppedPluginInstances":[],"routingDiagnostics":[]})";

// The largest magnitude korvanel's two playback feeds carry over one second.
std::expected<float, std::string> loudest_second(const std::string& server) {
    // The ports are looked up from the playback side, so what gets recorded is what is really
    // connected to the device, not what korvanel reports about itself.
    std::vector<std::string> sources;
    for (const char* playback : {"system:playback_1", "system:playback_2"}) {
        for (const std::string& port : daw::audio_jack::testing::jack_connections(server, playback)) {
            if (port.starts_with("korvanel")) sources.push_back(port);
        }
    }
    // Fewer than two means a playback channel without a feed, more means a channel fed twice;
    // either is reported as an error instead of as a level.
    if (sources.size() != 2) return std::unexpected("korvanel feeds " + std::to_string(sources.size()) + " playback ports");
    auto recorder = daw::audio_jack::testing::JackRecorder::open(daw::audio_jack::testing::unique_client_name("listener"),
                                                                  sources, server);
    if (!recorder) return std::unexpected(recorder.error());
    // 48,000 frames are one second at the configured rate. At 120 bpm a beat falls every half
    // second, so a working metronome cannot fall between two clicks here.
    auto heard = (*recorder)->record(48'000);
    if (!heard) return std::unexpected("the recorder heard nothing in time");
    float loudest = 0.0f;
    for (const auto& channel : heard->channels) {
        for (const float sample : channel) loudest = std::max(loudest, std::abs(sample));
    }
    return loudest;
}

// The metronome gives the output a signal of its own, which loudest_second can measure.
void play_clicks(const Sandbox& sandbox) {
    ctl_answer(sandbox, "metronome_set_enabled", R"({"enabled":true,"bpm":120,"beatsPerBar":4})");
    ctl_answer(sandbox, "transport_play");
}

// Asks korvanel anew on every call, which lets eventually() poll it until the status changes.
bool clock_is(const Sandbox& sandbox, const std::string& status) {
    return ctl_answer(sandbox, "audio_clock_state")["status"] == status;
}

TEST(ExecutableEngine, AJackServerThatDiesWhilePlayingIsNoticedAndOneThatComesBackPlaysAgain) {
    auto started = JackServerProcess::start();
    // A machine without jackd skips the test; any other failure to start the server fails it on
    // the next line.
    if (!started && started.error() == "jackd is not installed") GTEST_SKIP() << started.error();
    ASSERT_TRUE(started) << started.error();
    JackServerProcess& server = **started;
    Sandbox sandbox(true);
    // Points korvanel at the test's private server, so stopping or stalling it disturbs no other
    // JACK client.
    auto environment = with_variable(sandbox.environment(), "JACK_DEFAULT_SERVER", server.name());
    environment = with_variable(std::move(environment), "KORVANEL_AUDIO_BACKEND", "jack");
    environment = testing::with_jack_midi_leak_suppressed(std::move(environment), sandbox);
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), environment);
    ASSERT_TRUE(korvanel.read_until(testing::kReady)) << korvanel.out_so_far() << korvanel.err_so_far();

    EXPECT_EQ(ctl_answer(sandbox, "audio_set_engine_config", kMasterToDefault).dump(), kConfigured);
    ctl_answer(sandbox, "transport_set_project", ctl_answer(sandbox, "default_project").dump());
    play_clicks(sandbox);
    // The clock has to run before the server goes, or the test would show the loss of an idle
    // stream instead of a playing one.
    ASSERT_TRUE(eventually([&] { return clock_is(sandbox, "playing"); }));

    server.stop();
    // The loss reaches the engine status some time after the server ends, so it is polled for up
    // to 10 seconds. The fields below are read once it shows.
    ASSERT_TRUE(eventually([&] { return !ctl_answer(sandbox, "audio_engine_status")["running"].get<bool>(); }, 10s))
        << korvanel.err_so_far();
    const json::Value lost = ctl_answer(sandbox, "audio_engine_status");
    EXPECT_EQ(lost["stoppedReason"], "the audio stream of name:v1:out:system ended") << lost.dump();
    EXPECT_EQ(lost["outputRouteState"], "unavailable");
    EXPECT_TRUE(clock_is(sandbox, "stopped"));
    // Polled on its own, because the transport may report the stop later than the engine and the
    // clock do.
    EXPECT_TRUE(eventually([&] { return ctl_answer(sandbox, "transport_initial_snapshot")["status"] == "stopped"; }))
        << "the transport stops with its output";

    ASSERT_TRUE(server.restart());
    // The answer must equal kConfigured exactly, so a dropped plug-in or a routing diagnostic
    // after the restart fails the test too.
    ASSERT_EQ(ctl_answer(sandbox, "audio_set_engine_config", kMasterToDefault).dump(), kConfigured)
        << korvanel.wait().err;
    const json::Value back = ctl_answer(sandbox, "audio_engine_status");
    EXPECT_TRUE(back["running"].get<bool>()) << back.dump();
    EXPECT_EQ(back["outputRouteState"], "active");
    // The reason of the earlier loss must be gone, not just outweighed by a running engine.
    EXPECT_FALSE(back.contains("stoppedReason")) << back.dump();
    play_clicks(sandbox);
    ASSERT_TRUE(eventually([&] { return clock_is(sandbox, "playing"); }));
    // A clock that says "playing" does not prove sound, so the level is measured on the server
    // itself; 0.1 is well above silence.
    const auto loudest = loudest_second(server.name());
    ASSERT_TRUE(loudest) << loudest.error();
    EXPECT_GT(*loudest, 0.1f) << "the metronome reaches the server that came back";

    server.stop();
    // Waits until the loss is noticed, so the SIGTERM below meets an engine already without its
    // server.
    ASSERT_TRUE(eventually([&] { return !ctl_answer(sandbox, "audio_engine_status")["running"].get<bool>(); }, 10s));
    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
}

// A stalled server (SIGSTOP) answers no client. A configuration gives up on
// it instead of waiting, korvanel survives its death, and a quit while
// another one stalls ends with 0 in a few seconds.
TEST(ExecutableEngine, AJackServerThatStallsWhilePlayingNeitherHangsNorCrashesKorvanel) {
    auto started = JackServerProcess::start();
    if (!started && started.error() == "jackd is not installed") GTEST_SKIP() << started.error();
    ASSERT_TRUE(started) << started.error();
    JackServerProcess& server = **started;
    Sandbox sandbox(true);
    auto environment = with_variable(sandbox.environment(), "JACK_DEFAULT_SERVER", server.name());
    environment = with_variable(std::move(environment), "KORVANEL_AUDIO_BACKEND", "jack");
    environment = testing::with_jack_midi_leak_suppressed(std::move(environment), sandbox);
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), environment);
    ASSERT_TRUE(korvanel.read_until(testing::kReady)) << korvanel.out_so_far() << korvanel.err_so_far();
    ASSERT_EQ(ctl_answer(sandbox, "audio_set_engine_config", kMasterToDefault).dump(), kConfigured);
    ctl_answer(sandbox, "transport_set_project", ctl_answer(sandbox, "default_project").dump());
    play_clicks(sandbox);
    ASSERT_TRUE(eventually([&] { return clock_is(sandbox, "playing"); }));

    server.stall();
    // Runs as a process of its own beside the test, with the wait for it timed: what counts here
    // is that it ends within 30 seconds, whatever it answers.
    SpawnedProcess configure({KORVANEL_CTL_EXECUTABLE, "call", "audio_set_engine_config", kMasterToDefault},
                             sandbox.environment());
    const auto asked = std::chrono::steady_clock::now();
    const Finished configured = configure.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s) << "the configuration waited on the stalled server";
    // The stalled server's end leaves korvanel answering.
    server.kill();
    // Gives the server's death time to reach korvanel, so the status call is answered by a process
    // that has lived through it.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(ctl_answer(sandbox, "audio_engine_status").is_object()) << korvanel.err_so_far();

    ASSERT_TRUE(server.restart());
    // The first test configures once after its restart; here the call is repeated for up to 20
    // seconds, and any answer other than kConfigured counts as not ready yet.
    ASSERT_TRUE(eventually([&] {
        return ctl_answer(sandbox, "audio_set_engine_config", kMasterToDefault).dump() == kConfigured;
    }, 20s)) << korvanel.err_so_far();
    play_clicks(sandbox);
    ASSERT_TRUE(eventually([&] { return clock_is(sandbox, "playing"); }));
    // The second stall hits a stream that plays again, and this time no configuration comes
    // between the stall and the quit.
    server.stall();
    const auto quit = std::chrono::steady_clock::now();
    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    // The bound covers the whole shutdown, from just before the signal until the process has
    // ended, with the server still stalled throughout.
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 6s) << finished.err;
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
    server.kill();
}

} // namespace
} // namespace korvanel::bootstrap
