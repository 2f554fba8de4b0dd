// Two figures of "plugin_runtime_reset_for_project_load" against a running
// engine at 48 kHz / 256 frames on the fake back end, with fake plug-ins and
// no editor windows:
// 1. How long the reset takes to return with 256 registered instances (128
//    instruments on their own tracks, each with one insert). Target: at most
//    50 ms; reported as reset_ms.
// 2. The old runtime of 500 instruments (500 sources) on its way out: how many
//    turns of the main thread's loop the retirement queue takes to release it
//    and the longest of them. Target: no turn over 5 ms; reported as turns and
//    longest_turn_ms.

#include <benchmark/benchmark.h>

#include "instance_command_rig.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

namespace {

using namespace korvanel::ui::plugin_commands;
using namespace korvanel::ui::plugin_commands::testing;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The rig's main thread, timing every job the retirement queue posts to it.
class TimedDispatcher final : public daw::audio_api::MainThreadDispatcher {
public:
    explicit TimedDispatcher(std::shared_ptr<daw::audio_api::MainThreadDispatcher> inner) : inner_(std::move(inner)) {}
    [[nodiscard]] bool is_main_thread() const override { return inner_->is_main_thread(); }
    std::expected<void, std::string> dispatch(daw::audio_api::MainThreadJob job) override {
        return inner_->dispatch([this, job = std::move(job)]() mutable {
            const auto started = Clock::now();
            job();
            const double took = millis(Clock::now() - started);
            turns.fetch_add(1);
            if (took > longest_ms.load()) longest_ms = took;
        });
    }
    std::atomic<int> turns{0};
    std::atomic<double> longest_ms{0.0};

private:
    std::shared_ptr<daw::audio_api::MainThreadDispatcher> inner_;
};

void populate(InstanceCommandRig& rig, int instruments, bool with_insert) {
    rig.fakes->offer("Tone", {});
    rig.fakes->offer("Fx", {});
    for (int i = 0; i < instruments; ++i) {
        const std::string track = "track-" + std::to_string(i);
        rig.add(track, "Tone", kInstrumentSlot, "synth-" + std::to_string(i));
        if (with_insert) rig.add(track, "Fx", kInsertSlot, "fx-" + std::to_string(i));
        rig.hand_back_retired(); // as the engine worker's cycle would, which also frees spent ring entries
    }
}

void BM_ResetWithTwoHundredFiftySixInstances(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        InstanceCommandRig rig;
        populate(rig, 128, true);
        state.ResumeTiming();
        const auto started = Clock::now();
        const auto reset = plugin_runtime_reset_for_project_load(rig.reset_services(), {{}, {}});
        const double took = millis(Clock::now() - started);
        state.PauseTiming();
        if (!reset) state.SkipWithError(reset.error().c_str());
        state.counters["reset_ms"] = took;
        state.counters["target_ms"] = 50.0;
        (void)rig.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResetWithTwoHundredFiftySixInstances)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReleaseTheOldRuntimeOfFiveHundredSources(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        InstanceCommandRig rig;
        populate(rig, 500, false);
        auto timed = std::make_shared<TimedDispatcher>(rig.loop.dispatcher());
        rig.retirement_queue = daw::engine::PluginRetirementQueue::create(timed);
        state.ResumeTiming();
        if (auto reset = plugin_runtime_reset_for_project_load(rig.reset_services(), {{}, {}}); !reset) {
            state.SkipWithError(reset.error().c_str());
        }
        if (!rig.settle()) state.SkipWithError("the retirement queue did not drain");
        state.PauseTiming();
        state.counters["turns"] = timed->turns.load();
        state.counters["longest_turn_ms"] = timed->longest_ms.load();
        state.counters["target_ms"] = 5.0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReleaseTheOldRuntimeOfFiveHundredSources)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
