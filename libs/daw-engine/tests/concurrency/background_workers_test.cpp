// The meter emitter and the panic monitor on their own threads, fed while
// they run: what they send, from which thread, and that dropping a handle
// joins its thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daw/core/thread_name.hpp"
#include "daw/engine/meter_emit_worker.hpp"
#include "daw/engine/panic_monitor.hpp"

namespace daw::engine {
namespace {

// Runs each worker at a one-millisecond interval inside an inner scope, with callbacks that copy
// what they receive under a mutex and wake the test thread. The test waits on a condition variable
// with a ten-second limit, so a silent worker fails the test instead of hanging it. Leaving the
// scope joins the worker, after which the results can be checked. Everything a callback touches is
// declared before the handle and so outlives the thread.
void feed(mixer::Meter& meter, float peak) {
    std::vector<float> block(64, peak);
    meter.update(block);
}

// What the emitter sent, for the test thread to wait on.
struct Emitted {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::string>> events;
    std::string thread_role;

    EngineEventEmit sink() {
        // The callback keeps a pointer to this object, so it must stay in place until the worker
        // is joined. The views are copied into strings, as they need not last beyond the call.
        return [this](std::string_view event, std::string_view payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(event, payload);
            thread_role = core::current_thread_role();
            arrived.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate also covers events that came before the wait began; false means the time
        // ran out.
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
    }
};

TEST(MeterEmitWorker, EmitsTheReadingsOnItsOwnThreadAndNothingForAnEmptyRegistry) {
    auto registry = std::make_shared<MeterRegistry>();
    Emitted emitted;
    {
        const MeterEmitWorkerHandle worker = spawn_meter_emit_worker(registry, emitted.sink(), std::chrono::milliseconds(1));
        // Leaves time for several passes over the empty registry, so that silence means something.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } // joined after one last pass
    EXPECT_TRUE(emitted.events.empty());

    // A peak of 1.0 is full scale, and 20 * log10(1.0) gives the 0.0 dB expected below.
    feed(*registry->get_or_create(MeterKey::return_bus(3)), 1.0f);
    {
        const MeterEmitWorkerHandle worker = spawn_meter_emit_worker(registry, emitted.sink(), std::chrono::milliseconds(1));
        ASSERT_TRUE(emitted.wait_for(1));
    }
    std::lock_guard lock(emitted.mutex);
    EXPECT_EQ(emitted.events[0].first, "audio:meter-update");
    EXPECT_TRUE(emitted.events[0].second.starts_with(R"([{"key":"return:3","peakLDb":0.0,"peakRDb":0.0,)"))
        << emitted.events[0].second;
    EXPECT_EQ(emitted.thread_role, "korvanel-meter-emit");
}

TEST(PanicMonitor, TheThreadPollsOnItsOwn) {
    auto registry = std::make_shared<PanicMonitorRegistry>();
    auto counter = plugin_api::make_panic_counter();
    registry->register_instance("i1", "t1", "A", counter);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<PanicReport, std::string>> reports;
    {
        const PanicMonitorHandle monitor = spawn_panic_monitor_thread(
            registry,
            [&](PanicReport report) {
                std::lock_guard lock(mutex);
                reports.emplace_back(std::move(report), core::current_thread_role());
                arrived.notify_all();
            },
            std::chrono::milliseconds(1));
        counter->store(1);
        // Declared after the monitor, so it unlocks before the handle joins. The other order could
        // deadlock, with the join waiting for a callback that waits for this mutex.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !reports.empty(); }));
    }
    // Exactly one: polls that find the count still at 1 must not report it again.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(std::get<InstanceCrashedReport>(reports[0].first).panic_count, 1u);
    EXPECT_EQ(reports[0].second, "korvanel-panic-monitor");
}

} // namespace
} // namespace daw::engine
