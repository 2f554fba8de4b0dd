// The transport commands against a running engine worker (16 ms cycles, over
// the worker tests' session double): a "transport_seek" paced at 10,000
// calls/s, answered once queued; a "transport_stop" answered once the worker
// applied it, issued at random phases of the cycle; and eight stops waiting at
// once on a task pool of one thread, with a probe job that can only run while
// no wait holds that thread.

#include "running_dispatcher.hpp"

#include "support/fake_playback_session.hpp"

#include "korvanel/engine_worker/engine.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace korvanel;
using Clock = std::chrono::steady_clock;
constexpr double kCycleMs = 16.0;

struct EngineBench {
    std::shared_ptr<engine_worker::Engine> engine = std::make_shared<engine_worker::Engine>();
    bench::RunningDispatcher running;

    explicit EngineBench(std::size_t pool_threads = 256)
        : running(settings(pool_threads), [this](shell::AppBuilder& builder) { builder.manage(engine); }) {
        engine_worker::EngineStartArgs args;
        args.events = std::make_shared<engine_worker::testing::RecordingEventSink>();
        args.session_factory = [log = std::make_shared<engine_worker::testing::SessionLog>()](auto) {
            return std::make_unique<engine_worker::testing::FakePlaybackSession>(log);
        };
        args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
        engine->start(std::move(args));
    }
    ~EngineBench() { engine->shutdown(); }

    static shell::AppSettings settings(std::size_t pool_threads) {
        shell::AppSettings s;
        s.folders = shell::AppFolders{};
        s.tasks.max_threads = pool_threads;
        return s;
    }
    [[nodiscard]] shell::AppHandle app() const { return running.app->handle(); }
};

// Waits for `count` answers; each answer notes when it came.
struct AnswerClock {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Clock::time_point> at;
    shell::ReplySink sink() {
        return [this](shell::CommandOutcome) {
            const auto now = Clock::now();
            const std::scoped_lock lock(mutex);
            at.push_back(now);
            arrived.notify_all();
        };
    }
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return at.size() >= count; });
    }
    std::size_t size() {
        const std::scoped_lock lock(mutex);
        return at.size();
    }
};

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

void BM_TransportSeekAt10kPerSecond(benchmark::State& state) {
    EngineBench bench;
    const shell::AppHandle app = bench.app();
    std::vector<double> micros;
    auto next = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(100);
        AnswerClock answered;
        const auto started = Clock::now();
        app.invoke("transport_seek", shell::JsonPayload{R"({"beats":4.5})"}, answered.sink());
        answered.wait_for(1);
        micros.push_back(std::chrono::duration<double, std::micro>(answered.at[0] - started).count());
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["p99_share_of_16ms_cycle_pct"] = 100.0 * percentile(micros, 0.99) / (kCycleMs * 1000.0);
}
BENCHMARK(BM_TransportSeekAt10kPerSecond)->Iterations(20000)->UseRealTime();

void BM_TransportStopCompletion(benchmark::State& state) {
    EngineBench bench;
    const shell::AppHandle app = bench.app();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase_us(0, 16000);
    std::vector<double> millis;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
        AnswerClock answered;
        const auto started = Clock::now();
        app.invoke("transport_stop", shell::JsonPayload{"{}"}, answered.sink());
        answered.wait_for(1);
        millis.push_back(std::chrono::duration<double, std::milli>(answered.at[0] - started).count());
    }
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p99_ms"] = percentile(millis, 0.99);
    state.counters["p50_limit_ms"] = kCycleMs + 2.0;
    state.counters["p99_limit_ms"] = 2.0 * kCycleMs;
}
BENCHMARK(BM_TransportStopCompletion)->Iterations(300)->UseRealTime();

void BM_EightConcurrentStopsOnAOneThreadPool(benchmark::State& state) {
    EngineBench bench(1);
    const shell::AppHandle app = bench.app();
    constexpr std::size_t kWaits = 8;
    std::vector<double> cycles;
    std::size_t probes_blocked = 0;
    for (auto _ : state) {
        AnswerClock answered;
        const auto started = Clock::now();
        for (std::size_t i = 0; i < kWaits; ++i) app.invoke("transport_stop", shell::JsonPayload{"{}"}, answered.sink());
        // With one pool thread the probe runs only after every stop's task has
        // ended; it finds waits still pending unless those tasks held the thread.
        std::atomic<std::size_t> pending_at_probe{kWaits + 1};
        (void)app.tasks().spawn([&](const shell::TaskToken&) {
            pending_at_probe = kWaits - answered.size();
            pending_at_probe.notify_one();
        });
        pending_at_probe.wait(kWaits + 1);
        if (pending_at_probe.load() == 0) ++probes_blocked;
        answered.wait_for(kWaits);
        cycles.push_back(std::chrono::duration<double, std::milli>(answered.at.back() - started).count() / kCycleMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.counters["cycles_for_8_p50"] = percentile(cycles, 0.50);
    state.counters["cycles_for_8_max"] = percentile(cycles, 1.0);
    state.counters["runs_where_the_pool_was_held"] = static_cast<double>(probes_blocked);
}
BENCHMARK(BM_EightConcurrentStopsOnAOneThreadPool)->Iterations(50)->UseRealTime();

} // namespace
