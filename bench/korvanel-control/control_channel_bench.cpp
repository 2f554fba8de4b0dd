// The control channel as korvanel-ctl uses it, against the application's real
// dispatcher over a real Unix-domain socket:
// - one "file_metadata" call and its answer, again and again (goal: p99 at most 5 ms);
// - an event stream of 500 events per second for 10 s to a client that reads
//   as it goes (goal: nothing dropped).

#include "korvanel/control/testing/control_app.hpp"

#include "daw/core/json_parse.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvanel;
using Clock = std::chrono::steady_clock;
using ChannelFixture = control::testing::ControlApp;

// Measures the channel from the client's side, each benchmark with a fixture application and a
// connected client of its own. The round trip keeps one request in flight and times from the send
// to the answering line. The stream benchmark subscribes first, then lets a second thread emit on
// a fixed schedule while the benchmark thread reads and sorts lines by their prefix until an end
// event arrives. Percentiles are computed from the collected samples after the loop.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // For 5,000 samples and 0.99 the index is 4,950 in the sorted copy; the clamp keeps a fraction
    // of 1 inside the list.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

void BM_FileMetadataRoundTrip(benchmark::State& state) {
    ChannelFixture channel;
    control::ControlClient client = channel.connect();
    const std::string request =
        R"({"id":1,"command":"file_metadata","payload":{"path":")" + channel.folder.root.string() + R"("}})";
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Either step failing means there is no answer to time, so the run ends with an error and
        // the sample is not recorded.
        if (!client.send_line(request) || !client.read_line()) {
            state.SkipWithError("the channel closed");
            break;
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["p50_ms"] = percentile(milliseconds, 0.50);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
    state.counters["goal_p99_ms"] = 5;
}
BENCHMARK(BM_FileMetadataRoundTrip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_EventStream500PerSecondFor10Seconds(benchmark::State& state) {
    ChannelFixture channel;
    constexpr int kPerSecond = 500;
    constexpr int kSeconds = 10;
    for (auto _ : state) {
        control::ControlClient client = channel.connect();
        // Reading the acknowledgement here keeps it out of the received count and makes sure the
        // subscription stands before the emitter starts.
        if (!client.send_line(R"({"id":1,"subscribe":["bench:"]})") || !client.read_line()) {
            state.SkipWithError("no subscription");
            break;
        }
        std::jthread emitter([&] {
            const std::string payload = R"({"positionSamples":123456789,"playing":true,"tempo":120.0})";
            const auto start = Clock::now();
            for (int i = 0; i < kPerSecond * kSeconds; ++i) {
                // Event i is due i * 2,000 µs after the start, so a late event does not push back
                // those after it; the 5,000th is due at 9.998 s.
                std::this_thread::sleep_until(start + std::chrono::microseconds(i * (1000000 / kPerSecond)));
                (void)channel.handle().emit("bench:tick", payload);
            }
            (void)channel.handle().emit("bench:end", "null");
        });
        std::uint64_t received = 0;
        std::uint64_t dropped = 0;
        while (auto line = client.read_line()) {
            // A drop notice carries the number of events lost, so its value is added up instead of
            // counting the line as an event.
            if (line->starts_with(R"({"dropped":)")) {
                dropped += daw::core::json::parse(*line).value()["dropped"].get<std::uint64_t>();
            } else if (line->starts_with(R"({"event":"bench:end")")) {
                break;
            } else {
                ++received;
            }
        }
        state.counters["received"] = static_cast<double>(received);
        state.counters["dropped"] = static_cast<double>(dropped);
        state.counters["goal_dropped"] = 0;
    }
}
// The reader mostly waits while another thread emits, so wall time is reported rather than this
// thread's CPU time.
BENCHMARK(BM_EventStream500PerSecondFor10Seconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
