// The shell's costs against the engine's 16 ms cycle: how soon a job posted
// from another thread runs on an idle loop, what an emit costs its producer
// while a slow reader falls behind, and how long one loop turn takes while a
// replaced project runtime of 500 instrument nodes is released.

#include "korvanel/shell/app_builder.hpp"
#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"

#include "daw/mixer/track_input_source_id.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"
#include "daw/plugin_host/project_runtime_replacement.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The 16 ms engine cycle in microseconds, the unit of the samples it divides.
constexpr double kEngineCycleUs = 16000.0;

// Takes the samples by value because it sorts them. The index is rounded down, with no
// interpolation: for 5000 samples, 0.99 * 4999 = 4949.01 picks index 4949, and 1.0 picks the
// largest. No samples give 0.
double percentile_us(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// An application whose loop runs on its own thread for the benchmark's length.
struct LoopThread {
    std::optional<korvanel::shell::App> app;
    std::jthread thread;
    // Builds the application on the calling thread, runs it on the new one and returns only after
    // the Ready event, so no sample includes the start. The thread keeps `this`, so the object
    // must stay where it was built; its destructor and jthread member leave it neither copyable
    // nor movable.
    explicit LoopThread(korvanel::shell::SetupHook setup = nullptr) {
        korvanel::shell::AppSettings settings;
        settings.folders = korvanel::shell::AppFolders{};
        korvanel::shell::AppBuilder builder(std::move(settings));
        if (setup) builder.setup(std::move(setup));
        app.emplace(std::move(builder).build(korvanel::shell::AppContext{}));
        std::promise<void> ready;
        // The future has to be taken before the promise moves into the thread's closure.
        auto ready_future = ready.get_future();
        thread = std::jthread([this, ready = std::move(ready)]() mutable {
            app->run([&ready](const korvanel::shell::AppHandle&, korvanel::shell::RunEvent event) {
                // A promise can be set only once; a second Ready event would throw here. The
                // reference stays valid because the promise lives in the thread's closure, which
                // outlasts run.
                if (event == korvanel::shell::RunEvent::Ready) ready.set_value();
            });
        });
        ready_future.wait();
    }
    ~LoopThread() {
        // The quit has to come before the join. The thread's function takes no stop token, so a
        // jthread's own stop request would not end the loop, and the join would wait for ever.
        app->handle().quit();
        thread.join();
    }
};

void BM_PostToRunLatency(benchmark::State& state) {
    LoopThread loop;
    const auto handle = loop.app->handle();
    std::vector<double> samples;
    samples.reserve(100000);
    for (auto _ : state) {
        // The job writes to these locals by reference, so an iteration must not end before the job
        // has run; the spin below sees to that.
        std::atomic<bool> ran{false};
        Clock::time_point ran_at;
        const auto posted_at = Clock::now();
        (void)handle.post([&] {
            ran_at = Clock::now();
            // Pairs with the acquire load in the spin: once the flag reads true, the plain write
            // to ran_at is visible too.
            ran.store(true, std::memory_order_release);
        });
        while (!ran.load(std::memory_order_acquire)) {
        }
        // The end time was taken inside the job, so how late this thread notices the flag does not
        // count.
        samples.push_back(micros(ran_at - posted_at));
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // let the loop go idle again
    }
    const double p99 = percentile_us(samples, 0.99);
    state.counters["p50_us"] = percentile_us(samples, 0.50);
    state.counters["p99_us"] = p99;
    // A share, not a percentage: a p99 of 160 us gives 0.01.
    state.counters["p99_of_cycle"] = p99 / kEngineCycleUs;
}
BENCHMARK(BM_PostToRunLatency)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Four producers, each paced at 10,000 events/s, offer 40,000 events/s to a reader that takes at
// most one per millisecond, so the reader falls behind from the start. Only the emit call itself
// is timed.
void BM_EmitWithSlowReader(benchmark::State& state) {
    constexpr int kProducers = 4;
    constexpr int kEventsPerProducer = 5000; // half a second at 10,000 events/s
    for (auto _ : state) {
        korvanel::shell::EventHub hub;
        auto slow = hub.subscribe();
        std::atomic<bool> producing{true};
        std::jthread reader([&] {
            while (producing.load()) {
                (void)slow->try_next();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::mutex samples_mutex;
        std::vector<double> samples;
        {
            std::vector<std::jthread> producers;
            for (int p = 0; p < kProducers; ++p) {
                producers.emplace_back([&] {
                    // Each producer fills its own reserved vector, so neither the lock nor an
                    // allocation disturbs the pacing; the samples are merged once at the end.
                    std::vector<double> own;
                    own.reserve(kEventsPerProducer);
                    auto next = Clock::now();
                    for (int i = 0; i < kEventsPerProducer; ++i) {
                        std::this_thread::sleep_until(next);
                        // Advances from the schedule, not from the present time, so a late
                        // producer catches up: after a delay of 300 us the next emits follow
                        // without sleeping until the schedule is met again.
                        next += std::chrono::microseconds(100);
                        const auto started = Clock::now();
                        (void)hub.emit("audio:meter-update", "{\"master\":{\"peakL\":0.5,\"peakR\":0.25}}");
                        own.push_back(micros(Clock::now() - started));
                    }
                    std::lock_guard lock(samples_mutex);
                    samples.insert(samples.end(), own.begin(), own.end());
                });
            }
        }
        // The inner scope has already joined the producers, so all samples are merged. Clearing
        // the flag ends the reader's loop; without it the join would not return.
        producing = false;
        reader.join();
        state.counters["emit_p50_us"] = percentile_us(samples, 0.50);
        state.counters["emit_p99_us"] = percentile_us(samples, 0.99);
        state.counters["emit_max_us"] = percentile_us(samples, 1.0);
        state.counters["dropped"] = static_cast<double>(slow->dropped());
    }
}
BENCHMARK(BM_EmitWithSlowReader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Posts through the real loop and times every job it runs, counting pumps.
class TimedDispatcher final : public daw::audio_api::MainThreadDispatcher {
public:
    explicit TimedDispatcher(korvanel::shell::AppHandle app) : app_(std::move(app)) {}
    [[nodiscard]] bool is_main_thread() const override { return app_.is_loop_thread(); }
    std::expected<void, std::string> dispatch(daw::audio_api::MainThreadJob job) override {
        // Numbered when dispatched, not when run, starting at 0. longest_pump thus names a job by
        // its place in the order of dispatch.
        const int index = pumps++;
        // The closure holds a bare `this`, so the dispatcher must outlive the jobs it has posted.
        // It is mutable because the job was moved in and is called as a non-const object.
        return app_.post([this, index, job = std::move(job)]() mutable {
            const auto started = Clock::now();
            job();
            const double took = micros(Clock::now() - started);
            // The comparison and the two stores are not one atomic step. They need none, since the
            // jobs run one after another on the loop thread; the atomics let the benchmark thread
            // read the results.
            if (took > longest_us.load()) {
                longest_us = took;
                longest_pump = index;
            }
        });
    }
    std::atomic<int> pumps{0};
    std::atomic<double> longest_us{0.0};
    std::atomic<int> longest_pump{-1}; // written on the loop thread only

private:
    korvanel::shell::AppHandle app_;
};

// Retires one project runtime per round and waits until the queue reports it drained. The runtime,
// dispatcher and queue are new in each round, so the pump count and the longest time start afresh;
// building them is not timed.
void BM_ReleaseReplacedProjectRuntime(benchmark::State& state) {
    using daw::plugin_host::GraveyardItem;
    using daw::plugin_host::ProjectRuntimeReplacement;
    const int kSources = static_cast<int>(state.range(0));
    constexpr int kUnrelatedJobs = 100;
    LoopThread loop;
    const auto handle = loop.app->handle();
    for (auto _ : state) {
        state.PauseTiming();
        auto runtime = std::make_unique<ProjectRuntimeReplacement>(
            ProjectRuntimeReplacement::create(daw::mixer::Mixer::with_track_input_source_id_resolver(
                [](const std::string& id) { return daw::mixer::default_track_input_source_id(id); })));
        for (int i = 0; i < kSources; ++i) {
            // Ids run upwards from 10000, so 500 sources take 10000 to 10499. Each id goes both to
            // the mixer with its node and into instrument_node_ids, which keeps the two in step.
            const daw::core::AudioSourceId id{static_cast<std::uint64_t>(10000 + i)};
            runtime->mixer.add_source(id, std::make_unique<daw::plugin_host::PluginInstrumentNode>(
                                              daw::plugin_api::testing::FakePlugin::make(), 512, "node"));
            runtime->instrument_node_ids.push_back(id);
        }
        auto dispatcher = std::make_shared<TimedDispatcher>(handle);
        auto queue = daw::audio_api::MainThreadRetirementQueue<GraveyardItem>::create(dispatcher);
        std::promise<void> drained;
        state.ResumeTiming();

        // The arrival is announced before the runtime is handed over and noted after it. The drain
        // callback is registered in between, before there is anything to release, and it ends the
        // wait below.
        queue->expect_arrival(daw::audio_api::ArrivalKind::ProjectRuntime);
        queue->release_after_drain([&] { drained.set_value(); });
        queue->retire(GraveyardItem(std::move(runtime)));
        queue->note_arrival(daw::audio_api::ArrivalKind::ProjectRuntime);
        double longest_unrelated_us = 0.0;
        // Nearly empty jobs posted to the same loop while the release is under way. Each times its
        // own body only, not its wait in the queue.
        for (int i = 0; i < kUnrelatedJobs; ++i) {
            (void)handle.post([&longest_unrelated_us, i] {
                const auto started = Clock::now();
                benchmark::DoNotOptimize(i);
                longest_unrelated_us = std::max(longest_unrelated_us, micros(Clock::now() - started));
            });
        }
        drained.get_future().wait();

        state.PauseTiming();
        const double longest = std::max(dispatcher->longest_us.load(), longest_unrelated_us);
        // Counters are overwritten in each round, so the report shows the last one. The expected
        // count stands beside the measured one for comparison, 503 for 500 sources and 3 for none;
        // a difference does not fail the benchmark.
        state.counters["pumps"] = dispatcher->pumps.load();
        state.counters["expected_pumps"] = kSources + 3;
        state.counters["longest_turn_us"] = longest;
        state.counters["longest_pump"] = dispatcher->longest_pump.load();
        state.counters["longest_turn_of_cycle"] = longest / kEngineCycleUs;
        state.ResumeTiming();
    }
}
// The run with 0 sources shows what an empty runtime costs. Real time is used because the work
// happens on the loop thread while this one mostly waits, using little processor time.
BENCHMARK(BM_ReleaseReplacedProjectRuntime)->Arg(500)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
