// The menu's rebuild with 200 recent projects against its 0.5 ms budget: the
// menu bar built from the model alone, and a whole "set_recent_projects" as
// the command thread sees it (the model replaced, the rebuild posted to the
// loop thread, built, installed through the headless shell, answered).

#include "korvanel/menu/menu_bar.hpp"
#include "korvanel/menu/native_menu.hpp"

#include "korvanel/shell/app_builder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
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

void report_against_budget(benchmark::State& state, Clock::duration measured) {
    const double us = std::chrono::duration<double, std::micro>(measured).count() /
                      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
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

// The application's loop on its own thread, the menu installed by the setup.
struct MenuLoop {
    std::optional<korvanel::shell::App> app;
    std::jthread thread;
    MenuLoop() {
        korvanel::shell::AppSettings settings;
        settings.folders = korvanel::shell::AppFolders{};
        korvanel::shell::AppBuilder builder(std::move(settings));
        builder.setup(&korvanel::menu::install_menu);
        app.emplace(std::move(builder).build(korvanel::shell::AppContext{}));
        std::promise<void> ready;
        auto ready_future = ready.get_future();
        thread = std::jthread([this, ready = std::move(ready)]() mutable {
            app->run([&ready](const korvanel::shell::AppHandle&, korvanel::shell::RunEvent event) {
                if (event == korvanel::shell::RunEvent::Ready) ready.set_value();
            });
        });
        ready_future.wait();
    }
    ~MenuLoop() {
        app->handle().quit();
        thread.join();
    }
};

void BM_SetRecentProjectsFromAnotherThread(benchmark::State& state) {
    MenuLoop loop;
    const auto handle = loop.app->handle();
    const auto items = recent_projects(static_cast<int>(state.range(0)));
    Clock::duration measured{};
    for (auto _ : state) {
        auto sent = items;
        const auto started = Clock::now();
        if (!korvanel::menu::set_recent_projects(handle, std::move(sent))) state.SkipWithError("rebuild failed");
        measured += Clock::now() - started;
    }
    report_against_budget(state, measured);
}
BENCHMARK(BM_SetRecentProjectsFromAnotherThread)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
