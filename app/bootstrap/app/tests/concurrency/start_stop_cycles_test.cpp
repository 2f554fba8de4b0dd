/*
 * Runs the application's whole life repeatedly in one process, so state left over from one cycle
 * would meet the next. Within a cycle the order matters: the retiring thread finishes, the queue
 * reports itself drained, and only then is the application asked to quit, with 0 expected back.
 */
#include "../running_application.hpp"

#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"
#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"

#include "daw/audio_api/midi_event_block.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;

// Twenty starts and stops, each with a worker emitting events and an engine
// thread retiring objects through the queue while the loop pumps it.
TEST(StartStopCycles, TwentyStartsAndStopsLeaveNothingBehind) {
    for (int cycle = 0; cycle < 20; ++cycle) {
        testing::RunningApplication running;
        const shell::AppHandle app = running.handle();
        auto emitter = WorkerHandle::spawn("fake-meter-emit", [app](std::stop_token stop) {
            while (!stop.stop_requested()) {
                (void)app.emit("audio:meter-update", "{}");
                std::this_thread::sleep_for(1ms);
            }
        });
        ASSERT_TRUE(emitter);
        // The handle moves into the application's state, so this test never stops the emitter
        // itself and it can still be emitting when the quit begins.
        app.state<BootstrapRuntimeHandles>().store(BootstrapRuntimeHandles::Slot::MeterEmitter, std::move(*emitter));
        auto queue = app.shared_state<ui::PluginRetirementQueue>();
        std::jthread engine([queue] {
            for (int i = 0; i < 50; ++i) {
                // Each expected arrival is paired with one noted after the retire, so the counts
                // balance at 50 each.
                queue->expect_arrival(daw::audio_api::ArrivalKind::TrackSignalPath);
                queue->retire(daw::plugin_host::GraveyardItem(std::make_unique<daw::audio_api::MidiEventBlock>(
                    daw::audio_api::MidiEventBlock::with_capacity(2))));
                queue->note_arrival(daw::audio_api::ArrivalKind::TrackSignalPath);
            }
        });
        // Joining here, not at scope end, puts all 50 retirements ahead of the drain request.
        engine.join();
        std::atomic<bool> drained{false};
        // The callback captures a local by reference; the wait below keeps that local alive until
        // it has run.
        queue->release_after_drain([&] { drained = true; });
        while (!drained.load()) std::this_thread::yield();
        EXPECT_EQ(running.quit_and_wait(), 0) << "cycle " << cycle;
    }
}

} // namespace
} // namespace korvanel::bootstrap
