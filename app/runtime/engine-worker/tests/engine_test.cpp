// The engine handle with its worker thread running: sends before and after
// the worker, the collaborator slots, completion waits across a shutdown, the
// published snapshot and the plug-in transport sink.

#include "support/fake_playback_session.hpp"
#include "daw/testing/eventually.hpp"

#include "korvanel/engine_worker/engine.hpp"

#include "daw/core/thread_name.hpp"
#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <thread>

namespace korvanel::engine_worker {
namespace {

using testing::FakePlaybackSession;
using testing::RecordingEventSink;
using testing::SessionLog;
namespace tc = transport_command;

using daw::testing::eventually;

// Counts the cleanup ticks a worker gives it, which shows which of several factories the running
// worker really uses. The capture calls do nothing useful, as these tests never record from an
// input.
struct CountingFactory final : MixerInputFactoryPort {
    void tick_cleanup() override { ++ticks; }
    std::expected<std::shared_ptr<daw::audio_graph::InputRing>, std::string> acquire_capture_ring(
        std::string, daw::audio_device::InputRingKey) override {
        // Every request for a ring fails, so nothing here can start a capture by way of this
        // factory.
        return std::unexpected(std::string("none"));
    }
    void release_capture_key(std::string_view) override {}
    void release_capture_keys() override {}
    // Atomic because the worker's thread counts while the test's thread polls.
    std::atomic<int> ticks{0};
};

// The engine is declared last and so destroyed first, while the event sink and the log that its
// worker uses still exist.
struct EngineRig {
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
    Engine engine;

    // Gives fresh arguments on each call, so a test can replace one part before the start. The
    // session factory captures the log by shared pointer and not the rig itself.
    EngineStartArgs args() {
        EngineStartArgs a;
        a.events = events;
        a.session_factory = [log = log](std::shared_ptr<engine_event::EngineEventSink>) {
            return std::make_unique<FakePlaybackSession>(log);
        };
        a.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
        return a;
    }
};

TEST(Engine, BeforeStartSendsFailWithoutBlockingAndTheDefaultsAreReadable) {
    Engine engine;
    auto sent = engine.send(Command::Transport{tc::Play{}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "engine not started");
    auto waited = engine.dispatch_and_wait(tc::Stop{});
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "engine not started");
    auto sink = engine.plugin_transport_request_sink();
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error(), "engine not started");

    const engine_event::TransportSnapshot snapshot = engine.current_snapshot();
    EXPECT_EQ(snapshot.bpm, 120.0F);
    EXPECT_EQ(snapshot.status, daw::transport::TransportStatus::Stopped);
    EXPECT_EQ(snapshot.position_beats, 0.0);
    // A timeline can be read before the start as well; revision 0 shows that none has been
    // published yet.
    EXPECT_EQ(engine.current_process_timeline()->revision(), 0u);
}

TEST(Engine, ASecondInputFactoryWarnsOnceAndOnlyAStartTakesIt) {
    EngineRig rig;
    auto first = std::make_shared<CountingFactory>();
    auto second = std::make_shared<CountingFactory>();
    ::testing::internal::CaptureStderr();
    rig.engine.set_input_factory(first);
    rig.engine.set_input_factory(second);
    // The text must match in full, so the first call was silent and the second warned once.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[engine] set_input_factory called more than once; overwriting (this is unexpected in production)\n");

    rig.engine.start(rig.args());
    // Ticks on `second` prove that the worker has started and took the factory set last.
    ASSERT_TRUE(eventually([&] { return second->ticks > 2; }));
    auto late = std::make_shared<CountingFactory>();
    ::testing::internal::CaptureStderr();
    rig.engine.set_input_factory(late);
    (void)::testing::internal::GetCapturedStderr();
    // The count is read after `late` was set. More than two further ticks mean that whole cycles
    // have run since then, so a worker that switched factories would have ticked `late`.
    const int before = second->ticks;
    ASSERT_TRUE(eventually([&] { return second->ticks > before + 2; }));
    EXPECT_EQ(late->ticks, 0) << "the running worker keeps the factory it started with";
    EXPECT_EQ(first->ticks, 0);
    rig.engine.shutdown();
}

TEST(Engine, CommandsReachTheWorkerAndTheSnapshotIsPublished) {
    EngineRig rig;
    rig.engine.start(rig.args());
    ASSERT_TRUE(rig.engine.send(Command::Transport{tc::Seek{3.0}}));
    // Sent behind the seek to 3.0. Commands are handled in order, so when this one completes both
    // have run and the log counts two.
    auto receiver = rig.engine.dispatch_and_wait(tc::Seek{5.0});
    ASSERT_TRUE(receiver);
    // The receiver is moved in, as it serves a single wait. The completion is signalled after the
    // snapshot is published, so the next line can read beat 5.0 without polling.
    ASSERT_TRUE(wait_for_dispatch_completion(std::move(*receiver)));
    EXPECT_EQ(rig.engine.current_snapshot().position_beats, 5.0);
    EXPECT_EQ(rig.log->count("transport"), 2u);
    rig.engine.shutdown();

    auto after = rig.engine.send(Command::Transport{tc::Play{}});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "engine not started");
    EXPECT_EQ(rig.engine.current_snapshot().position_beats, 5.0) << "the last published snapshot stays readable";
}

TEST(Engine, AWaiterWhoseCommandNeverRanIsReleasedWithTheDisconnectText) {
    EngineRig rig;
    // The worker builds its session only once both commands are queued.
    std::promise<void> queued;
    auto args = rig.args();
    // `share()` makes the future copyable, and with it the lambda that holds it.
    args.session_factory = [log = rig.log, ready = queued.get_future().share()](auto) {
        ready.wait();
        return std::make_unique<FakePlaybackSession>(log);
    };
    rig.engine.start(std::move(args));
    // Shutdown is queued ahead of the stop, so the worker leaves its loop before it reaches the
    // command somebody waits for.
    ASSERT_TRUE(rig.engine.send(Command::Shutdown{}));
    auto receiver = rig.engine.dispatch_and_wait(tc::Stop{});
    // Released before the receiver is checked, so a failed ASSERT does not leave the worker
    // blocked in its factory.
    queued.set_value();
    ASSERT_TRUE(receiver);
    // Runs on another thread so that the wait and the shutdown overlap, as they do when a caller
    // is still waiting while the engine goes down.
    std::thread shutdown([&] { rig.engine.shutdown(); });
    auto waited = wait_for_dispatch_completion(std::move(*receiver));
    shutdown.join();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "engine worker disconnected before command completion");
    EXPECT_EQ(rig.log->count("transport"), 1u) << "only the exit sequence's stop ran";
}

TEST(Engine, PluginTransportSinkPostsRequestsRefusesNonFiniteOnesAndFailsOnceTheWorkerEnded) {
    EngineRig rig;
    rig.engine.start(rig.args());
    auto sink = rig.engine.plugin_transport_request_sink();
    ASSERT_TRUE(sink);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Covers NaN, infinity and overflow. In the last case both values are finite, but twice 1e308
    // exceeds the largest double, about 1.8e308, so checking the inputs alone would let it
    // through.
    for (const daw::plugin_api::PluginTransportRequest& bad :
         {daw::plugin_api::PluginTransportRequest{daw::plugin_api::Locate{nan}},
          daw::plugin_api::PluginTransportRequest{daw::plugin_api::SetCycleRange{0.0, inf}},
          daw::plugin_api::PluginTransportRequest{daw::plugin_api::SetCycleRange{1e308, 1e308}}}) {
        auto refused = (*sink)->submit_transport_request(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "plug-in transport request is not finite");
    }
    ASSERT_TRUE((*sink)->submit_transport_request(daw::plugin_api::Locate{1.0}));
    // A locate to 1.0 arrives as beat 2.0, which is one second at 120 BPM. The sink offers no
    // completion, so the test polls the snapshot.
    ASSERT_TRUE(eventually([&] { return rig.engine.current_snapshot().position_beats == 2.0; }));
    rig.engine.shutdown();
    // The sink outlives the worker it posts to. It then reports the closed channel, not the
    // "engine not started" that the engine's own calls give.
    auto closed = (*sink)->submit_transport_request(daw::plugin_api::StartPlayback{});
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "sending on a closed channel");
}

TEST(Engine, TheWorkerThreadCarriesItsRoleName) {
    EngineRig rig;
    std::string role;
    std::mutex mutex;
    auto args = rig.args();
    // Captures locals of the test by reference. That holds only because `shutdown()` below returns
    // before they go out of scope.
    args.session_factory = [&, log = rig.log](std::shared_ptr<engine_event::EngineEventSink>) {
        const std::scoped_lock lock(mutex);
        role = daw::core::current_thread_role();
        return std::make_unique<FakePlaybackSession>(log);
    };
    rig.engine.start(std::move(args));
    rig.engine.shutdown();
    // Read without the mutex, which relies on the worker having ended by now. The name was taken
    // inside the session factory, so this also shows that the factory runs on the worker's thread.
    EXPECT_EQ(role, "daw-engine");
}

} // namespace
} // namespace korvanel::engine_worker
