// An engine restart ("audio_set_engine_config", a task of the pool) while
// four VST3 instances run in the engine and bypass calls arrive on the
// command thread: the old engine's plug-ins are torn down on the main thread
// without it freezing, no call waits long for the restart, and no instance is
// quarantined. The bounds are far below the seconds a main-thread wait would
// cost and loose for loaded machines; the figures are printed.

#include "instance_rig_app.hpp"

#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"
#include "korvanel/audio_engine/engine_config_restart.hpp"
#include "korvanel/audio_engine/testing/counting_backend.hpp"
#include "korvanel/engine_worker/plugin_restart_services.hpp"
#include "korvanel/plugin_commands/engine_restart_windows.hpp"

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"
#include "daw/testing/eventually.hpp"

#include "main_thread_heartbeat.hpp"
#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvanel::ui {
namespace {

using namespace std::chrono_literals;
using plugin_commands::testing::InstanceCommandRig;
using plugin_commands::testing::MainThreadHeartbeat;
using testing::Clock;
using testing::milliseconds;

// The interval between heartbeats, and also the divisor that turns the latest delay into missed
// beats in the printed figures.
constexpr auto kBeat = 10ms;

// Joins the instance rig, a fake sound card and the real restart services in one app, so that a
// configuration command takes the same path through plug-in teardown as in the running program.
class EngineRestartWithPlugins : public ::testing::Test {
protected:
    // The engine restart as start-up wires it, over the registered state.
    EngineRestartWithPlugins()
        : app_([this](shell::AppBuilder& builder) {
              testing::register_instance_rig(builder, rig_, testing::loop_vst3_host(rig_));
              // Registered under the base type, which is the one looked up.
              builder.manage<audio_engine::AudioEngineDeviceRuntime>(runtime_);
              // The services are put together in setup because they need the app handle to fetch
              // the shared state registered above. Returning an empty value reports success.
              builder.setup([this](const shell::AppHandle& app) -> std::expected<void, std::string> {
                  // This part deals with the plug-ins of the old engine. It is given the same
                  // registries the plug-in commands use, so that entries dropped by a restart
                  // disappear for those commands too, and the dispatcher of the rig's loop for
                  // work on the main thread.
                  auto plugins = engine_worker::plugin_restart_services(
                      app.shared_state<plugin_runtime::PluginInstanceMap>(),
                      app.shared_state<plugin_runtime::PluginParamRegistry>(),
                      app.shared_state<plugin_runtime::PluginLatencyRegistry>(),
                      app.shared_state<daw::engine::PanicMonitorRegistry>(), app.shared_state<engine_worker::Engine>(),
                      rig_.loop.dispatcher(),
                      plugin_commands::engine_restart_window_retirement(rig_.window_context, rig_.retirement_queue));
                  // Takes over the plug-in part built above and registers the finished services,
                  // which "audio_set_engine_config" needs in order to restart.
                  app.manage(std::make_shared<audio_engine::EngineConfigTransitionServices>(
                      audio_engine::engine_config_transition_services(
                          {app.shared_state<audio_engine::AudioEngineState>(), std::move(plugins),
                           app.shared_state<daw::engine::PanicMonitorRegistry>(),
                           app.shared_state<audio_engine::RealMixerInputSourceFactory>(),
                           app.shared_state<daw::engine::MeterRegistry>(), rig_.loop.dispatcher()})));
                  return {};
              });
          }) {}

    // A card whose blocks run on a thread of their own, for the restarted engine.
    static std::shared_ptr<daw::audio_device::FakeAudioBackend> card() {
        auto fake = std::make_shared<daw::audio_device::FakeAudioBackend>();
        fake->add_device(daw::audio_device::fake_output_device("Card", 2, {{2, 44'100, 96'000, std::nullopt}}, true));
        // The rig's first engine gets its blocks by hand through pump. The restarted one has
        // nobody to pump it, so its blocks need a thread.
        fake->set_output_driver(daw::audio_device::FakeOutputDriver::Thread);
        return fake;
    }

    // The order of the members matters: the app's constructor uses the rig and the runtime, so
    // both are declared before it and destroyed after it.
    InstanceCommandRig rig_{true};
    std::shared_ptr<audio_engine::AudioEngineDeviceRuntime> runtime_ =
        std::make_shared<audio_engine::SystemAudioEngineDeviceRuntime>(
            audio_engine::testing::counting_factory(card(), std::make_shared<std::atomic<int>>(0)));
    testing::CommandApp app_;
};

// Three things overlap here: bypass calls from a thread of their own, heartbeats on the main loop,
// and a restart asked for by the test thread. Each is measured over the whole span, so a stall
// anywhere in the restart shows in the slowest call or the latest beat.
TEST_F(EngineRestartWithPlugins, BypassCallsAndTheMainThreadGoOnWhileTheEngineRestarts) {
    const auto plain = daw::plugin_vst3::testing::plain_class("Plain");
    const std::vector<std::string> instances = {"p1", "p2", "p3", "p4"};
    for (const std::string& id : instances) {
        // A successful creation answers with the instance id as a JSON string.
        EXPECT_EQ(app_.call("plugin_instance_create",
                            R"({"trackId":"__master__","slot":"insert","pluginId":)" +
                                testing::json_text(plain.path + "|" + plain.class_id) + R"(,"instanceId":")" + id +
                                R"("})")
                      .json,
                  "\"" + id + "\"");
    }
    // A block applies them; no block runs while the restart drops the engine, as a stopped device runs none.
    rig_.pump(1);
    // Both counters cover the whole process and may already have been raised by earlier tests, so
    // only the difference counts.
    const std::size_t instances_quarantined = daw::plugin_vst3::quarantined_count();
    const std::size_t items_quarantined = daw::engine::PluginRetirementQueue::quarantined_in_process();

    MainThreadHeartbeat heartbeat(*rig_.loop.dispatcher(), kBeat);
    std::atomic<bool> bypassing{true};
    // This list and the set below are written by the bypass thread alone and have no lock. They
    // may be read only after that thread has been joined.
    std::vector<Clock::duration> bypass_took;
    std::set<std::string> bypass_answers;
    std::jthread bypasser([&] {
        // The calls go round the four instances. As four is even, each instance keeps getting the
        // same value: p1 is called at 0, 4, 8 with true, p2 at 1, 5, 9 with false.
        for (std::size_t call = 0; bypassing.load(); ++call) {
            const std::string payload = R"({"instanceId":")" + instances[call % instances.size()] +
                                        R"(","bypassed":)" + (call % 2 == 0 ? "true" : "false") + "}";
            // Only the call is timed, not the pause after it.
            const auto started = Clock::now();
            const auto answer = app_.call("plugin_instance_set_bypass", payload);
            bypass_took.push_back(Clock::now() - started);
            bypass_answers.insert(answer.json);
            std::this_thread::sleep_for(2ms);
        }
    });
    // Lets calls and beats run before the restart. Together with the pause after it, this makes
    // them cover the time before, during and after.
    std::this_thread::sleep_for(100ms);
    const auto asked = Clock::now();
    const auto epoch = rig_.engine_state.engine_epoch();
    const auto restarted = app_.call("audio_set_engine_config", R"({"config":{
        "outputDevice":"name:v1:out:Card","sampleRate":48000,"bufferSize":256,
        "outputPortDescriptors":[{"id":"main","label":"Main","layout":{"kind":"stereo"}}],
        "logicalOutputRouting":{"masterOutputPortId":"main","routes":[]},
        "deviceRouting":{"outputs":{"main":{"kind":"deviceDefault"}}}}})");
    const auto restart_took = Clock::now() - asked;
    std::this_thread::sleep_for(100ms);
    // The loop watches only this flag, so it has to be cleared before the join or the join would
    // never return.
    bypassing = false;
    bypasser.join();
    // The heartbeat is still running while the teardown is waited for, so a main thread held up by
    // destroying plug-ins would show in the beats. Stopping it earlier would hide that.
    EXPECT_TRUE(daw::testing::eventually([&] { return rig_.retirement_queue->idle(); }))
        << "the old engine's plug-ins are torn down";
    const auto beats = heartbeat.stop();

    EXPECT_TRUE(restarted.resolved) << restarted.json;
    EXPECT_GT(rig_.engine_state.engine_epoch(), epoch) << "the engine did restart";
    EXPECT_TRUE(rig_.instance_map.entries()->empty()) << "the old engine's instances are gone";
    EXPECT_EQ(daw::plugin_vst3::quarantined_count(), instances_quarantined);
    EXPECT_EQ(daw::engine::PluginRetirementQueue::quarantined_in_process(), items_quarantined);
    // Makes sure the figures rest on a fair number of calls, and that the list is not empty when
    // its largest element is read.
    ASSERT_GT(bypass_took.size(), 10u);
    const auto slowest_bypass = *std::max_element(bypass_took.begin(), bypass_took.end());
    EXPECT_LT(slowest_bypass, 1s);
    for (const std::string& answer : bypass_answers) {
        // The second answer is allowed for a call that falls between the two engines. Calls go on
        // after the restart as well, so one that names a dropped instance must also give one of
        // these two.
        EXPECT_TRUE(answer == "null" || answer == R"("audio engine not started")") << answer;
    }
    ASSERT_GT(beats.size(), 10u);
    const auto latest_beat = MainThreadHeartbeat::latest(beats);
    EXPECT_LT(latest_beat, 500ms) << "the main thread was never held";
    // Dividing the two durations cuts off the fraction: a beat 25 ms late counts as 2 missed beats
    // of 10 ms.
    std::printf("[ figures  ] restart answered in %.1f ms; %zu bypass calls, slowest %.2f ms; %zu heartbeats, latest "
                "%.2f ms late (%lld beats missed at most)\n",
                milliseconds(restart_took), bypass_took.size(), milliseconds(slowest_bypass), beats.size(),
                milliseconds(latest_beat), static_cast<long long>(latest_beat / kBeat));
}

// The answer of a configuration that restarts the engine names every instance
// that went with the old one, so a user interface can create them again; one
// that keeps the engine running names none.
TEST_F(EngineRestartWithPlugins, ARestartNamesTheInstancesItDropped) {
    const auto plain = daw::plugin_vst3::testing::plain_class("Plain");
    // Created with p2 first, while the answer expected below lists p1 first, so the names do not
    // simply follow the order of creation.
    for (const std::string id : {"p2", "p1"}) {
        ASSERT_EQ(app_.call("plugin_instance_create",
                            R"({"trackId":"__master__","slot":"insert","pluginId":)" +
                                testing::json_text(plain.path + "|" + plain.class_id) + R"(,"instanceId":")" + id +
                                R"("})")
                      .json,
                  "\"" + id + "\"");
    }
    // One block is run so that the engine has taken up the new instances before the restart.
    rig_.pump(1);
    // Kept in one string because the second call must send exactly the same configuration.
    const std::string config = R"({"config":{
        "outputDevice":"name:v1:out:Card","sampleRate":48000,"bufferSize":256,
        "outputPortDescriptors":[{"id":"main","label":"Main","layout":{"kind":"stereo"}}],
        "logicalOutputRouting":{"masterOutputPortId":"main","routes":[]},
        "deviceRouting":{"outputs":{"main":{"kind":"deviceDefault"}}}}})";
    const auto restarted = app_.call("audio_set_engine_config", config);
    EXPECT_EQ(restarted.json, R"({"routingDiagnostics":[],"droppedPluginInstances":[)"
                              R"({"instanceId":"p1","trackId":"__master__"},)"
                              R"({"instanceId":"p2","trackId":"__master__"}]})");
    // Waits for the teardown to finish, so the second configuration is not sent while old plug-ins
    // are still being retired.
    EXPECT_TRUE(daw::testing::eventually([&] { return rig_.retirement_queue->idle(); }));
    // The instances named in the first answer must not be named again.
    EXPECT_EQ(app_.call("audio_set_engine_config", config).json,
              R"({"routingDiagnostics":[],"droppedPluginInstances":[]})")
        << "the same configuration keeps the engine and drops nothing";
}

} // namespace
} // namespace korvanel::ui
