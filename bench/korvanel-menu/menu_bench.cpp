// The menu's rebuild with 200 recent projects against its 0.5 ms budget: the
// menu bar built from the model alone and one rebuild on the loop thread. A
// whole "set_recent_projects" call is timed beside them, without a budget: it
// adds reading its payload and three hand-offs between threads (to the command
// thread, to the loop thread, back with the answer), which a loaded machine
// lengthens.

#include "korvanel/menu/menu_bar.hpp"
#include "korvanel/menu/native_menu.hpp"

#include "running_dispatcher.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

constexpr double kBudgetUs = 500.0;

std::vector<korvanel::menu::RecentItem> recent_projects(int count) {
    std::vector<korvanel::menu::RecentItem> items;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Project " + std::to_string(i);
        items.push_back({"/home/someone/Music/korvanel/" + name + "/" + name + ".json", name});
    }
    return items;
}

using Clock = std::chrono::steady_clock;

double micros_each(const benchmark::State& state, Clock::duration measured) {
    return std::chrono::duration<double, std::micro>(measured).count() /
           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void report_against_budget(benchmark::State& state, Clock::duration measured) {
    const double us = micros_each(state, measured);
    state.counters["us_each"] = us;
    state.counters["of_budget"] = us / kBudgetUs;
}

void BM_BuildMenuBar(benchmark::State& state) {
    const korvanel::menu::MenuModel model{"en", recent_projects(static_cast<int>(state.range(0)))};
    Clock::duration measured{};
    for (auto _ : state) {
        const auto started = Clock::now();
        auto menu = korvanel::menu::build_menu_bar(model);
        benchmark::DoNotOptimize(menu);
        measured += Clock::now() - started;
    }
    report_against_budget(state, measured);
}
BENCHMARK(BM_BuildMenuBar)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

korvanel::shell::AppSettings without_folders() {
    korvanel::shell::AppSettings settings;
    settings.folders = korvanel::shell::AppFolders{};
    return settings;
}

// The application with the menu installed by its setup, as at start-up.
struct RunningMenu : bench::RunningDispatcher {
    RunningMenu()
        : RunningDispatcher(without_folders(), [](korvanel::shell::AppBuilder& builder) {
              builder.setup(&korvanel::menu::install_menu);
          }) {}
};

// One `rebuild` where it runs, on the loop thread: the model locked, the bar
// built and installed through the headless shell.
void BM_RebuildOnTheLoopThread(benchmark::State& state) {
    const RunningMenu running;
    const auto handle = running.app->handle();
    if (!korvanel::menu::set_recent_projects(handle, recent_projects(static_cast<int>(state.range(0))))) {
        state.SkipWithError("rebuild failed");
        return;
    }
    Clock::duration measured{};
    for (auto _ : state) {
        std::promise<Clock::duration> timed;
        (void)handle.post([&] {
            const auto started = Clock::now();
            const auto built = korvanel::menu::rebuild(handle);
            timed.set_value(built ? Clock::now() - started : Clock::duration::max());
        });
        const auto took = timed.get_future().get();
        if (took == Clock::duration::max()) state.SkipWithError("rebuild failed");
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        measured += took;
    }
    report_against_budget(state, measured);
}
BENCHMARK(BM_RebuildOnTheLoopThread)->Arg(200)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The whole command as the user interface calls it: the payload read on the
// command thread, the model replaced, the rebuild run on the loop thread and
// installed through the headless shell, the answer back.
void BM_SetRecentProjectsCommand(benchmark::State& state) {
    const RunningMenu running;
    const auto handle = running.app->handle();
    std::string payload = "{\"items\":[";
    for (const auto& item : recent_projects(static_cast<int>(state.range(0)))) {
        if (payload.back() != '[') payload += ',';
        payload += "{\"path\":\"" + item.path + "\",\"label\":\"" + item.label + "\"}";
    }
    payload += "]}";
    Clock::duration measured{};
    for (auto _ : state) {
        std::promise<korvanel::shell::CommandOutcome> answered;
        auto answer = answered.get_future();
        const auto started = Clock::now();
        handle.invoke("set_recent_projects", korvanel::shell::JsonPayload{payload},
                      [&](korvanel::shell::CommandOutcome outcome) { answered.set_value(std::move(outcome)); });
        const auto outcome = answer.get();
        measured += Clock::now() - started;
        if (!outcome.resolved) state.SkipWithError(outcome.json.c_str());
    }
    state.counters["us_each"] = micros_each(state, measured);
}
BENCHMARK(BM_SetRecentProjectsCommand)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
