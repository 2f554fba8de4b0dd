#include "running_application.hpp"

#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"

#include "daw/plugin_vst3/vst3_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using Slot = BootstrapRuntimeHandles::Slot;

struct StopLog {
    std::mutex mutex;
    std::vector<std::string> stopped;
    void note(std::string what) {
        std::lock_guard lock(mutex);
        stopped.push_back(std::move(what));
    }
};

// A worker thread that notes when it has been stopped and joined.
WorkerHandle fake_worker(std::shared_ptr<StopLog> log, std::string name) {
    auto worker = WorkerHandle::spawn("fake-" + name, [](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    });
    EXPECT_TRUE(worker);
    return WorkerHandle([log, name, worker = std::move(*worker)]() mutable {
        worker.stop();
        log->note(name);
    });
}

TEST(Shutdown, StopsTheScanOwnerThenTheWorkersInReverseStartOrderOnce) {
    auto log = std::make_shared<StopLog>();
    BootstrapRuntimeHandles handles([log] { log->note("scan owner"); });
    // Start order of the setup step.
    handles.store(Slot::ParamThrottle, fake_worker(log, "parameter throttle"));
    handles.store(Slot::MeterEmitter, fake_worker(log, "meter emitter"));
    handles.store(Slot::PanicMonitor, fake_worker(log, "panic monitor"));
    handles.store(Slot::DeviceSubscriber, fake_worker(log, "device subscriber"));
    handles.shutdown();
    EXPECT_EQ(log->stopped, (std::vector<std::string>{"scan owner", "device subscriber", "panic monitor",
                                                      "meter emitter", "parameter throttle"}));
    handles.shutdown();
    EXPECT_EQ(log->stopped.size(), 6u) << "a second shutdown only repeats the scan owner's";
    EXPECT_EQ(log->stopped.back(), "scan owner");
    for (Slot slot : {Slot::ParamThrottle, Slot::MeterEmitter, Slot::PanicMonitor, Slot::DeviceSubscriber}) {
        EXPECT_FALSE(handles.holds(slot));
    }
}

TEST(Shutdown, StoringIntoAFilledSlotStopsTheOldWorkerFirst) {
    auto log = std::make_shared<StopLog>();
    BootstrapRuntimeHandles handles;
    handles.store(Slot::MeterEmitter, fake_worker(log, "first emitter"));
    handles.store(Slot::MeterEmitter, fake_worker(log, "second emitter"));
    EXPECT_EQ(log->stopped, (std::vector<std::string>{"first emitter"}));
    handles.shutdown();
    EXPECT_EQ(log->stopped, (std::vector<std::string>{"first emitter", "second emitter"}));
}

TEST(Shutdown, TheExitCallbackStopsTheRegisteredWorkers) {
    auto log = std::make_shared<StopLog>();
    testing::RunningApplication running;
    auto& handles = running.handle().state<BootstrapRuntimeHandles>();
    handles.store(Slot::PanicMonitor, fake_worker(log, "panic monitor"));
    handles.store(Slot::DeviceSubscriber, fake_worker(log, "device subscriber"));
    EXPECT_EQ(running.quit_and_wait(), 0);
    EXPECT_EQ(log->stopped, (std::vector<std::string>{"device subscriber", "panic monitor"}));
}

// A worker that keeps calling into the main thread, as a plug-in worker does
// through the VST3 host, waiting up to the host's 30 s each time. Quitting
// must not wait for that: the exit drops the queued call, the wait ends at
// once, and the join in the exit callback returns.
TEST(Shutdown, QuitEndsPromptlyWhileAWorkerWaitsForTheMainThread) {
    testing::RunningApplication running;
    const shell::AppHandle app = running.handle();
    auto host = app.shared_state<daw::plugin_vst3::Vst3Host>();
    ASSERT_EQ(host->main_thread_wait(), std::chrono::seconds(30));
    std::atomic<int> calls{0};
    auto worker = WorkerHandle::spawn("fake-plugin-worker", [host, &calls](std::stop_token stop) {
        while (!stop.stop_requested()) {
            ++calls;
            (void)host->run_on_main_thread_sync([] {});
        }
    });
    ASSERT_TRUE(worker);
    app.state<BootstrapRuntimeHandles>().store(Slot::ParamThrottle, std::move(*worker));

    // Hold the main thread so the worker's next call stays queued.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> holding{false};
    ASSERT_TRUE(app.post([released, &holding] {
        holding = true;
        released.wait();
    }));
    while (!holding.load()) std::this_thread::yield();
    // A call made after the hold began, or one made before whose job waits
    // behind the hold (then the count stays): either way a call now waits.
    const int seen = calls.load();
    const auto until = std::chrono::steady_clock::now() + 200ms;
    while (calls.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    std::this_thread::sleep_for(20ms); // the call is now posted and waiting

    const auto quit_at = std::chrono::steady_clock::now();
    app.quit();
    release.set_value();
    EXPECT_EQ(running.quit_and_wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - quit_at, 1s);
}

} // namespace
} // namespace korvanel::bootstrap
