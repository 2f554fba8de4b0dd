// The restart services over the real plug-in runtime and engine handle: the
// tables and registries are emptied, the lock is the instance map's operation
// lock, and the empty delay table reaches a running worker or is dropped
// without one.

#include "support/fake_playback_session.hpp"

#include "korvanel/engine_worker/plugin_restart_services.hpp"

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"
#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace korvanel::engine_worker {
namespace {

using daw::audio_api::testing::ManualMainThreadDispatcher;
using daw::core::AudioSourceId;
using daw::plugin_api::PluginIdentifier;
using plugin_runtime::PluginInstanceKind;

// Builds the restart services over real registries, an engine handle and a hand-driven main-thread
// dispatcher, then checks each service by its effect on the objects it was given. The rig keeps
// shared pointers to those objects, so a test can fill them, call a service and look at the same
// instance afterwards. A worker runs only after start_worker, whose fake session writes to the log
// it returns; that log shows whether a delay table arrived.
struct RestartRig {
    std::shared_ptr<plugin_runtime::PluginInstanceMap> instances = std::make_shared<plugin_runtime::PluginInstanceMap>();
    std::shared_ptr<plugin_runtime::PluginParamRegistry> parameters =
        std::make_shared<plugin_runtime::PluginParamRegistry>();
    std::shared_ptr<plugin_runtime::PluginLatencyRegistry> latencies =
        std::make_shared<plugin_runtime::PluginLatencyRegistry>();
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    std::shared_ptr<ManualMainThreadDispatcher> main_thread = std::make_shared<ManualMainThreadDispatcher>();
    int windows_prepared = 0;
    // Must stay below the members it is built from: members are initialised in the order they are
    // declared, and a pointer further down would not be set yet.
    std::shared_ptr<audio_engine::RestartServices> services =
        plugin_restart_services(instances, parameters, latencies, std::make_shared<daw::engine::PanicMonitorRegistry>(),
                                engine, main_thread, [this] {
            ++windows_prepared;
            // Success with a null batch: the result tests true although it holds no batch.
            return std::expected<std::unique_ptr<audio_engine::WindowRetirementBatch>, daw::audio_api::AudioError>(
                nullptr);
        });

    std::shared_ptr<testing::SessionLog> start_worker() {
        auto log = std::make_shared<testing::SessionLog>();
        EngineStartArgs args;
        args.events = std::make_shared<testing::RecordingEventSink>();
        // The log is captured by value, so the factory shares ownership and can still use it after
        // this function has returned.
        args.session_factory = [log](std::shared_ptr<engine_event::EngineEventSink>) {
            return std::make_unique<testing::FakePlaybackSession>(log);
        };
        args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
        engine->start(std::move(args));
        return log;
    }
};

TEST(PluginRestartServices, EmptiesEveryRegistryAndTableAndAsksForTheWindowBatch) {
    RestartRig rig;
    const AudioSourceId synth{1};
    const AudioSourceId effect{2};
    const AudioSourceId arp{3};
    const auto id = PluginIdentifier::vst3("/plugins/Synth.vst3", "0123");
    // One instance of each kind, with the effect and the MIDI processor attached to the synth, so
    // entries and both chain tables have something to lose.
    rig.instances->entries()->emplace(synth, PluginInstanceKind{PluginInstanceKind::Instrument{"t1", id}});
    rig.instances->entries()->emplace(effect, PluginInstanceKind{PluginInstanceKind::InsertEffect{id, synth}});
    rig.instances->entries()->emplace(arp, PluginInstanceKind{PluginInstanceKind::MidiProcessor{id, synth}});
    rig.instances->effect_chains()->emplace(synth, std::vector{effect});
    rig.instances->midi_processor_chains()->emplace(synth, std::vector{arp});
    rig.parameters->register_instance(synth, "synth#1", std::make_shared<daw::plugin_api::PluginParamStore>(1), {},
                                      nullptr);
    // A latency other than zero is needed here, because the check after clearing expects 0.
    rig.latencies->register_source(synth, 64);

    auto windows = rig.services->prepare_window_retirement();
    ASSERT_TRUE(windows);
    EXPECT_EQ(rig.windows_prepared, 1);

    // Each registry and table was filled above, so every check below fails if its content was left
    // in place.
    rig.services->clear_parameter_registry();
    rig.services->clear_latency_registry();
    rig.services->clear_instance_entries();
    rig.services->clear_effect_chains();
    rig.services->clear_midi_processor_chains();
    EXPECT_TRUE(rig.parameters->entries().empty());
    EXPECT_EQ(rig.latencies->effective_latency_of(synth), 0u);
    EXPECT_TRUE(rig.instances->entries()->empty());
    EXPECT_TRUE(rig.instances->effect_chains()->empty());
    EXPECT_TRUE(rig.instances->midi_processor_chains()->empty());
}

TEST(PluginRestartServices, TheRestartLockIsTheInstanceMapsOperationLock) {
    RestartRig rig;
    // Only the addresses of the mutexes are kept, to compare identity; they are never locked
    // through these pointers.
    const std::mutex* restart = nullptr;
    const std::mutex* operation = nullptr;
    // Runs on a second thread because taking this lock on the dispatcher's main thread, here the
    // test thread, ends the process.
    std::thread command([&] {
        // The returned lock is a temporary that is released at the end of the statement. Held any
        // longer, it would block the next line, which takes the same mutex.
        restart = rig.services->lock_instance_operations().mutex();
        operation = rig.instances->lock_operation(*rig.main_thread).mutex();
    });
    // Joining before the pointers are read makes the thread's writes visible here.
    command.join();
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart, operation);
}

TEST(PluginRestartServicesDeathTest, TakingTheLockOnTheMainThreadStopsTheProcess) {
    // The threadsafe style runs the statement in a freshly started test process instead of a plain
    // fork, which suits code that deals with threads and locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RestartRig rig; // this thread is the dispatcher's main thread
            auto lock = rig.services->lock_instance_operations();
        },
        "plugin runtime lock taken on the main thread");
}

TEST(PluginRestartServices, TheEmptyDelayTableReachesARunningWorkerAndIsDroppedWithoutOne) {
    RestartRig rig;
    rig.services->send_empty_delay_compensation(); // no worker yet: nothing happens

    const auto log = rig.start_worker();
    rig.services->send_empty_delay_compensation();
    // Commands run in order, so once the stop has run the table was installed.
    auto stopped = rig.engine->dispatch_and_wait(transport_command::Stop{});
    // The first check covers acceptance of the command, the next one waits until the worker has
    // completed it. Without that wait the log could be read too early.
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(wait_for_dispatch_completion(std::move(*stopped)));
    // Exactly one: the call made before the worker started was dropped and not kept for later
    // delivery.
    EXPECT_EQ(log->count("install_delay_compensation:none"), 1u);

    // Ends the worker before the last call, so the count must stay at 1.
    rig.engine->shutdown();
    rig.services->send_empty_delay_compensation(); // the worker has ended: nothing happens
    EXPECT_EQ(log->count("install_delay_compensation:none"), 1u);
}

} // namespace
} // namespace korvanel::engine_worker
