// Editor windows on a real X display (run under xvfb-run; without a display
// each benchmark skips): re-placing an inline editor as a drag in the user
// interface does it (a layout query and a view resize, two main-thread round
// trips, plus the two window requests posted between them) and the whole
// attach command that carries it; how long a plug-in's own resize request
// takes to reach its floating window; and the CPU an idle resize poll thread
// and the idle main loop (X connection and plug-in run loop watched) cost,
// as a share of one core, beside a bare thread that sleeps 33 ms at a time.
// The view is the Editor test bundle's X11 view.

#include "korvanel/plugin_window/floating_plugin_window.hpp"
#include "korvanel/plugin_window/inline_plugin_window.hpp"
#include "korvanel/plugin_window/testing/fake_plugin_view.hpp"
#include "korvanel/plugin_window/testing/x11_window_rig.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"

#include "bench_figures.hpp"
#include "editor_bundle.hpp"

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvanel::plugin_window;
using namespace korvanel::plugin_window::testing;
using daw::plugin_vst3::testing::EditorBundle;
using Clock = std::chrono::steady_clock;

constexpr auto kIdleSpan = std::chrono::seconds(3);

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nanoseconds a thread of this process has run on a CPU.
std::uint64_t cpu_ns(long tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::uint64_t on_cpu = 0;
    file >> on_cpu;
    return on_cpu;
}

// The threads whose names begin with `prefix` (names are cut to 15 bytes).
std::vector<long> threads_named(const std::string& prefix) {
    std::vector<long> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0) found.push_back(std::stol(task.path().filename().string()));
    }
    return found;
}

// The share of a core the thread used over `span`.
double core_share(long tid, Clock::duration span) {
    const std::uint64_t before = cpu_ns(tid);
    std::this_thread::sleep_for(span);
    const std::uint64_t used = cpu_ns(tid) - before;
    return static_cast<double>(used) / static_cast<double>(std::chrono::nanoseconds(span).count());
}

struct EditorOnDisplay {
    EditorOnDisplay() {
        if (!bundle.error().empty() || !rig.displayed()) return;
        bundle.configure([](DtpEditorConfig& config) { config.request_width = 0; });
    }
    [[nodiscard]] const char* unusable() const {
        if (!bundle.error().empty()) return "the Editor test bundle did not load";
        if (!rig.x.available()) return "no X display (run under xvfb-run)";
        if (!rig.displayed()) return "the window host could not open the display";
        return nullptr;
    }
    AudioSourceId add(const std::string& instance_id, std::unique_ptr<daw::plugin_api::PluginViewFactory> factory) {
        const AudioSourceId id{daw::core::stable_hash_u64(instance_id)};
        rig.context.registry->register_entry(id, instance_id, "track-1", std::move(factory));
        return id;
    }
    AudioSourceId add_editor(const std::string& instance_id) {
        return add(instance_id, bundle.factory_on(daw::plugin_vst3::process_run_loop()));
    }

    EditorBundle bundle; // outlives the rig's entries
    X11WindowRig rig;
};

// Rectangles a 60 Hz drag passes through, alternating sizes so the view is
// resized every time.
InlineRect drag_step(int i) {
    return InlineRect{10.0 + i % 50, 20.0 + i % 30, 300.0 + (i % 2) * 40, 200.0 + (i % 2) * 30};
}

void BM_InlineReplace(benchmark::State& state) {
    EditorOnDisplay on;
    if (const char* why = on.unusable()) return state.SkipWithError(why);
    const AudioSourceId id = on.add_editor("inline-bench");
    if (auto attached = attach_inline_plugin_window(on.rig.context, id, drag_step(0)); !attached) {
        return state.SkipWithError(attached.error().display().c_str());
    }
    const auto window = *on.rig.context.registry->get(id)->inline_window.lock();
    std::vector<double> samples;
    const auto posts_before = on.rig.loop.dispatcher()->posted();
    int i = 1;
    for (auto _ : state) {
        const auto started = Clock::now();
        auto placed = apply_inline_window_rect(on.rig.app(), window->label, window->view, drag_step(i++));
        samples.push_back(millis(Clock::now() - started));
        if (!placed) return state.SkipWithError(placed.error().display().c_str());
    }
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
    state.counters["max_ms"] = bench::percentile(samples, 1.0);
    state.counters["posts_each"] =
        static_cast<double>(on.rig.loop.dispatcher()->posted() - posts_before) / static_cast<double>(samples.size());
    state.counters["load_1min"] = bench::load_average();
}
BENCHMARK(BM_InlineReplace)->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_InlineReattachCommandBody(benchmark::State& state) {
    EditorOnDisplay on;
    if (const char* why = on.unusable()) return state.SkipWithError(why);
    const AudioSourceId id = on.add_editor("inline-bench-command");
    if (auto attached = attach_inline_plugin_window(on.rig.context, id, drag_step(0)); !attached) {
        return state.SkipWithError(attached.error().display().c_str());
    }
    std::vector<double> samples;
    int i = 1;
    for (auto _ : state) {
        const auto started = Clock::now();
        auto placed = attach_inline_plugin_window(on.rig.context, id, drag_step(i++));
        samples.push_back(millis(Clock::now() - started));
        if (!placed) return state.SkipWithError(placed.error().display().c_str());
    }
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
    state.counters["load_1min"] = bench::load_average();
}
BENCHMARK(BM_InlineReattachCommandBody)->Iterations(600)->Unit(benchmark::kMillisecond);

// From the open's return until the server holds the size the view asked for
// on its first timer tick (the poll looks every 33 ms).
void BM_PluginResizeRequestToWindow(benchmark::State& state) {
    EditorOnDisplay on;
    if (const char* why = on.unusable()) return state.SkipWithError(why);
    std::vector<double> samples;
    int round = 0;
    for (auto _ : state) {
        const int width = 500 + round % 2 * 20;
        on.bundle.configure([&](DtpEditorConfig& config) {
            config.request_width = width;
            config.request_height = 350;
        });
        const AudioSourceId id = on.add_editor("resize-" + std::to_string(round++));
        if (auto opened = open_plugin_window(on.rig.context, id, "track-1", 0); !opened) {
            return state.SkipWithError(opened.error().display().c_str());
        }
        const auto started = Clock::now();
        const auto label = floating_window_label(id);
        for (;;) {
            const auto size = on.rig.loop.run([&] { return on.rig.host->inner_size(label); });
            if (size && size->width == static_cast<std::uint32_t>(width)) break;
            if (Clock::now() - started > std::chrono::seconds(5)) return state.SkipWithError("the request never came");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        samples.push_back(millis(Clock::now() - started));
        close_plugin_window(on.rig.context, id);
        on.rig.events->wait_for(1);
        (void)on.rig.events->take();
        // The closed view's timer stops once its close has run, before the
        // next view's first tick is counted.
        on.rig.loop.drain();
    }
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
    state.counters["max_ms"] = bench::percentile(samples, 1.0);
    state.counters["load_1min"] = bench::load_average();
}
BENCHMARK(BM_PluginResizeRequestToWindow)->Iterations(40)->Unit(benchmark::kMillisecond);

// One floating window whose view has no timers of its own: the poll thread
// wakes every 33 ms and finds nothing; the main loop waits on the X
// connection, its wake-up descriptor and the (empty) plug-in run loop.
void BM_IdleCpuShare(benchmark::State& state) {
    EditorOnDisplay on;
    if (const char* why = on.unusable()) return state.SkipWithError(why);
    auto log = std::make_shared<ThreadLog>();
    const AudioSourceId id = on.add("idle", std::make_unique<FakePluginViewFactory>(log));
    const auto earlier = threads_named("korvanel-plugin"); // poll threads of windows closed before, ending
    if (auto opened = open_plugin_window(on.rig.context, id, "track-1", 0); !opened) {
        return state.SkipWithError(opened.error().display().c_str());
    }
    const long loop_tid = on.rig.loop.run([] { return static_cast<long>(::syscall(SYS_gettid)); });
    std::optional<long> poll_tid;
    for (const long tid : threads_named("korvanel-plugin")) {
        if (std::find(earlier.begin(), earlier.end(), tid) == earlier.end()) poll_tid = tid;
    }
    if (!poll_tid) return state.SkipWithError("no resize poll thread");
    on.rig.loop.drain();
    // The floor: what a thread that only sleeps 33 ms at a time costs here
    // (waking a thread is not free, least of all on a virtual machine).
    std::atomic<long> sleeper_tid{0};
    std::atomic<bool> sleeping{true};
    std::thread sleeper([&] {
        sleeper_tid = static_cast<long>(::syscall(SYS_gettid));
        while (sleeping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(33));
    });
    while (sleeper_tid.load() == 0) std::this_thread::yield();
    double poll_share = 0.0;
    double loop_share = 0.0;
    double sleeper_share = 0.0;
    for (auto _ : state) {
        std::thread poll_probe([&] { poll_share = core_share(*poll_tid, kIdleSpan); });
        std::thread sleeper_probe([&] { sleeper_share = core_share(sleeper_tid.load(), kIdleSpan); });
        loop_share = core_share(loop_tid, kIdleSpan);
        poll_probe.join();
        sleeper_probe.join();
    }
    sleeping = false;
    sleeper.join();
    state.counters["poll_thread_core_percent"] = 100.0 * poll_share;
    state.counters["bare_33ms_sleeper_core_percent"] = 100.0 * sleeper_share;
    state.counters["main_loop_core_percent"] = 100.0 * loop_share;
    state.counters["load_1min"] = bench::load_average();
    close_plugin_window(on.rig.context, id);
    on.rig.events->wait_for(1);
}
BENCHMARK(BM_IdleCpuShare)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
