// The transport commands against a running engine worker (16 ms cycles, over
// the worker tests' session double): a "transport_seek" paced at 10,000
// calls/s, answered once queued, through the dispatcher and, apart, its
// adapter alone on the calling thread; the wake that round trip holds (the
// serial command thread taking a job) beside a bare thread woken through an
// atomic, the machine's floor, so a p99 can be read against the scheduler's;
// a "transport_stop" answered once the worker applied it, issued at random
// phases of the cycle; and eight stops waiting at once on a task pool of one
// thread, with a probe job that can only run while no wait holds that thread.
// The paced figures carry the one-minute load average they ran under.

#include "running_dispatcher.hpp"

#include "support/fake_playback_session.hpp"

#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/ui/command_context.hpp"
#include "korvanel/ui/serial_command_thread.hpp"
#include "korvanel/ui/transport_commands.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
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

constexpr auto kSeekSpacing = std::chrono::microseconds(100); // 10,000 calls/s
constexpr const char* kSeekPayload = R"({"beats":4.5})";

// Runs `call` once per iteration at 10,000 calls/s; `call` answers how many
// microseconds its call took.
template <typename Call>
std::vector<double> paced_at_10k_per_second(benchmark::State& state, Call&& call) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    auto next = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += kSeekSpacing;
        micros.push_back(call());
    }
    return micros;
}

void report_call_latency(benchmark::State& state, const std::vector<double>& micros) {
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["p999_us"] = percentile(micros, 0.999);
    double load = 0.0;
    if (getloadavg(&load, 1) == 1) state.counters["load_1min"] = load;
}

double micros_since(Clock::time_point started, Clock::time_point ended) {
    return std::chrono::duration<double, std::micro>(ended - started).count();
}

void BM_TransportSeekAt10kPerSecond(benchmark::State& state) {
    EngineBench bench;
    const shell::AppHandle app = bench.app();
    const auto micros = paced_at_10k_per_second(state, [&] {
        AnswerClock answered;
        const auto started = Clock::now();
        app.invoke("transport_seek", shell::JsonPayload{kSeekPayload}, answered.sink());
        answered.wait_for(1);
        return micros_since(started, answered.at[0]);
    });
    report_call_latency(state, micros);
    state.counters["p99_share_of_16ms_cycle_pct"] = 100.0 * percentile(micros, 0.99) / (kCycleMs * 1000.0);
}
BENCHMARK(BM_TransportSeekAt10kPerSecond)->Iterations(20000)->UseRealTime();

// The adapter without the dispatcher: the call's context built and its
// arguments read, the seek queued on the worker and the call answered, all on
// the calling thread.
void BM_TransportSeekAdapterAt10kPerSecond(benchmark::State& state) {
    EngineBench bench;
    const shell::AppHandle app = bench.app();
    std::size_t resolved = 0;
    const auto micros = paced_at_10k_per_second(state, [&] {
        Clock::time_point answered_at;
        shell::CommandReply reply("transport_seek", [&](shell::CommandOutcome outcome) {
            answered_at = Clock::now();
            resolved += outcome.resolved ? 1 : 0;
        });
        const auto started = Clock::now();
        {
            ui::CommandContext call(app, shell::CommandCall{"transport_seek", shell::JsonPayload{kSeekPayload},
                                                            std::move(reply)});
            ui::commands::transport_seek(call);
        }
        return micros_since(started, answered_at);
    });
    if (resolved != micros.size()) state.SkipWithError("a seek was not resolved");
    report_call_latency(state, micros);
}
BENCHMARK(BM_TransportSeekAdapterAt10kPerSecond)->Iterations(20000)->UseRealTime();

// From posting an empty job to the serial command thread to the job running:
// the hop every synchronous command makes.
void BM_CommandThreadWakeAt10kPerSecond(benchmark::State& state) {
    ui::SerialCommandThread commands;
    const auto micros = paced_at_10k_per_second(state, [&] {
        std::atomic<Clock::rep> ran_at{0};
        const auto started = Clock::now();
        (void)commands.post([&ran_at] {
            ran_at = Clock::now().time_since_epoch().count();
            ran_at.notify_one();
        });
        ran_at.wait(0);
        return micros_since(started, Clock::time_point(Clock::duration(ran_at.load())));
    });
    report_call_latency(state, micros);
}
BENCHMARK(BM_CommandThreadWakeAt10kPerSecond)->Iterations(20000)->UseRealTime();

// From notifying an atomic to the thread waiting on it running: what the
// machine's scheduler alone takes for one wake, with no queue or lock.
void BM_BareThreadWakeAt10kPerSecond(benchmark::State& state) {
    std::atomic<Clock::rep> woken_at{0};
    std::atomic<std::uint64_t> round{0};
    std::jthread sleeper([&] {
        for (std::uint64_t seen = 0;;) {
            round.wait(seen);
            seen = round.load();
            if (seen == 0) return;
            woken_at = Clock::now().time_since_epoch().count();
            woken_at.notify_one();
        }
    });
    const auto micros = paced_at_10k_per_second(state, [&] {
        woken_at = 0;
        const auto started = Clock::now();
        round.fetch_add(1);
        round.notify_one();
        woken_at.wait(0);
        return micros_since(started, Clock::time_point(Clock::duration(woken_at.load())));
    });
    round = 0; // ends the sleeper
    round.notify_one();
    report_call_latency(state, micros);
}
BENCHMARK(BM_BareThreadWakeAt10kPerSecond)->Iterations(20000)->UseRealTime();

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
