// The configuration transition on the fake back end: the decision table with
// scripted inventories and hot-plug, the reconnect pin, and what is stored.
// The restart is a double over the device runtime.

#include "korvanel/audio_engine/engine_config_transition.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "korvanel/audio_engine/audio_engine_device_runtime.hpp"
#include "korvanel/audio_engine/testing/counting_backend.hpp"
#include "korvanel/audio_engine/testing/engine_config_restart_rig.hpp"
#include "korvanel/audio_engine/testing/engine_restart_double.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"

namespace korvanel::audio_engine {
namespace {

using daw::audio_api::AudioPortLayout;
using daw::audio_api::PhysicalOutputEndpoint;
using daw::audio_device::FakeAudioBackend;
using daw::audio_graph::AudioDeviceInventory;
using daw::audio_graph::DeviceDefaultOutput;
using daw::audio_graph::ExplicitOutput;
using daw::mixer::LogicalOutputSource;
using Kind = EngineConfigTransitionKind;
using Reason = DeviceRoutingReason;

// Each call of configure() scans the fake's devices afresh and runs the transition on the test's
// own thread, so a card added or removed between two calls shows in the next decision. The outcome
// is read from the returned kind, the calls recorded by the restart double, and the engine, epoch
// and compiled routing in the state. That routing carries the reconnect pin from one call to the
// next, so the order of calls within a test matters. The last test leaves the engine out and
// checks the pin rule alone on snapshots made by hand.
const AudioDeviceId kCardA{"name:v1:out:Card A"};
const AudioDeviceId kCardB{"name:v1:out:Card B"};

class EngineConfigTransitionTest : public ::testing::Test {
protected:
    // The double works on the state and the runtime, so both are declared before it among the
    // members below. Members are built in the order of declaration, not in the order of this list.
    EngineConfigTransitionTest()
        : fake_(std::make_shared<FakeAudioBackend>()),
          runtime_(testing::counting_factory(fake_, std::make_shared<std::atomic<int>>(0))),
          restarts_(state_, runtime_, kCardA) {
        fake_->add_device(testing::fake_card("Card A", 8, true));
        fake_->add_device(testing::fake_card("Card B", 2, false));
        services_.restart = restarts_.restart();
    }

    // A configuration on the system default with "main" on the device default
    // and "wide" on channels 6/7 of Card A.
    EngineConfigRequest request(std::uint32_t buffer = 512) const {
        EngineConfigRequest r;
        r.requested_config = {48'000, buffer, 2};
        r.logical_routing = {{LogicalOutputSource::master(), OutputPortId{"main"}}};
        r.output_ports = {{OutputPortId{"main"}, "Main", AudioPortLayout{AudioPortLayout::Kind::Stereo, 0}},
                          {OutputPortId{"wide"}, "Wide", AudioPortLayout{AudioPortLayout::Kind::Stereo, 0}}};
        // Only "main" gets a mapping here. "wide" is declared as a port but stays unmapped, and is
        // reported as such, until a test calls map_wide_to_channels_6_7 on the request.
        r.mapping.outputs.emplace(OutputPortId{"main"}, DeviceDefaultOutput{});
        return r;
    }

    static void map_wide_to_channels_6_7(EngineConfigRequest& r) {
        const auto pair = PhysicalOutputEndpoint::stereo_pair(6, 7);
        // Always names Card A, whatever device the request asks for. This lets a test ask for one
        // device while a port points at another.
        r.mapping.outputs.insert_or_assign(OutputPortId{"wide"}, ExplicitOutput{kCardA, pair});
        r.allowlist.outputs[kCardA].insert(pair);
    }

    std::expected<EngineConfigTransitionResult, std::string> configure(const EngineConfigRequest& r) {
        auto scan = runtime_.inventory();
        // A failed scan comes back in the same form as a failed transition, so a test that expects
        // an error should compare its text as well.
        if (!scan) return std::unexpected(scan.error());
        return reconcile_engine_config_transition(state_, r, scan->inventory, scan->system_default_output,
                                                  DeviceRoutingCompiler{}, runtime_, services_);
    }

    Kind kind_of(const EngineConfigRequest& r) { return testing::kind_or_fail(configure(r)); }

    const AudioEngine* engine() const {
        return state_.with_engine([](const AudioEngine* e) { return e; });
    }

    std::shared_ptr<FakeAudioBackend> fake_;
    SystemAudioEngineDeviceRuntime runtime_;
    AudioEngineState state_;
    testing::EngineRestartDouble restarts_;
    EngineConfigTransitionServices services_;

    // An entry in the per-track input cache, to see it emptied or kept.
    void remember_an_input() { state_.last_input_per_track()->store({{"t1", MixerInputBuildSpec{NoInputSpec{}}}}); }
    // Used together with remember_an_input(): without an entry stored first, an empty cache proves
    // nothing.
    bool inputs_forgotten() const { return state_.last_input_per_track()->copy().empty(); }
};

TEST_F(EngineConfigTransitionTest, SameConfigurationKeepsTheEngineButStoresTheRouting) {
    remember_an_input();
    ASSERT_EQ(kind_of(request()), Kind::Restart); // no engine yet
    const AudioEngine* first = engine();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->resolved_device_id(), kCardA);
    EXPECT_TRUE(inputs_forgotten());

    state_.compiled_routing()->store({}); // so that the store is seen
    remember_an_input();
    ASSERT_EQ(kind_of(request()), Kind::Keep);
    EXPECT_EQ(engine(), first);
    EXPECT_EQ(state_.engine_epoch(), 1u);
    // Keep empties the input cache too, although the engine is the same one as before. Only the
    // epoch tells that there was no restart.
    EXPECT_TRUE(inputs_forgotten());
    const CompiledDeviceRouting stored = state_.compiled_routing()->copy();
    EXPECT_TRUE(stored.requested_output_device.is_system_default());
    // A route without a reason is one that resolved. The request still stands as the system
    // default in the line above, while the route names the card that this meant at the time, Card
    // A.
    EXPECT_EQ(stored.output_device_route, (RouteState<AudioDeviceId>{kCardA}));
    EXPECT_EQ(stored.output_bindings.at(OutputPortId{"main"}).endpoint, PhysicalOutputEndpoint::stereo_pair(0, 1));
    // "wide" has no device mapping.
    EXPECT_EQ(stored.diagnostics,
              (std::vector<DeviceRoutingDiagnostic>{{DeviceRoutingPortKind::Output, "wide", Reason::Unmapped}}));
    EXPECT_EQ(state_.routing_diagnostics()->copy(), stored.diagnostics);
}

TEST_F(EngineConfigTransitionTest, ChangedRouteIsAppliedWithoutARestart) {
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    const AudioEngine* first = engine();
    EngineConfigRequest moved = request();
    // A second route onto a port that already exists. Device, width and buffer are unchanged, so
    // the running engine can take it, and its route count goes from 1 to 2.
    moved.logical_routing.push_back({LogicalOutputSource::folder(3), OutputPortId{"main"}});
    ASSERT_EQ(kind_of(moved), Kind::ApplyRouting);
    EXPECT_EQ(engine(), first);
    EXPECT_EQ(engine()->output_routing().size(), 2u);
    // The same request again finds its routes already in the engine, which shows that they were
    // really installed and not merely stored.
    EXPECT_EQ(kind_of(moved), Kind::Keep);
}

TEST_F(EngineConfigTransitionTest, NewBufferOrAnotherDeviceRestarts) {
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    EXPECT_EQ(kind_of(request(1024)), Kind::Restart);
    EXPECT_EQ(kind_of(request(1024)), Kind::Keep);

    EngineConfigRequest on_b = request(1024);
    on_b.requested_output_device = kCardB;
    const auto result = configure(on_b);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->kind, Kind::Restart);
    EXPECT_EQ(restarts_.calls.back().device_to_open, kCardB);
    EXPECT_EQ(engine()->resolved_device_id(), kCardB);
    // The diagnostics come from the compile on Card B, which binds "main".
    EXPECT_EQ(result->routing.output_device_route, (RouteState<AudioDeviceId>{kCardB}));
    EXPECT_TRUE(result->routing.output_bindings.contains(OutputPortId{"main"}));
    EXPECT_EQ(state_.compiled_routing()->copy().output_device_route, result->routing.output_device_route);
    // Three restarts: the first start, the new buffer and the move to Card B. The Keep in between
    // adds nothing.
    EXPECT_EQ(state_.engine_epoch(), 3u);
}

TEST_F(EngineConfigTransitionTest, AbsentDeviceLeavesTheEnginePlaying) {
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    const AudioEngine* first = engine();
    EngineConfigRequest absent = request();
    absent.requested_output_device = AudioDeviceId{"name:v1:out:Nowhere"};
    // Card A is present and playing, but the requested output is the absent device. The explicit
    // mapping does not save "wide", which is reported unavailable just like "main".
    map_wide_to_channels_6_7(absent);
    const auto result = configure(absent);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->kind, Kind::TargetUnavailable);
    // An absent target is a successful result and not an error: the stream and the epoch are left
    // alone and only the routing changes.
    EXPECT_EQ(engine(), first);
    EXPECT_TRUE(first->stream_alive());
    EXPECT_EQ(state_.engine_epoch(), 1u);
    EXPECT_EQ(result->routing.diagnostics,
              (std::vector<DeviceRoutingDiagnostic>{{DeviceRoutingPortKind::Output, "main", Reason::DeviceUnavailable},
                                                    {DeviceRoutingPortKind::Output, "wide", Reason::DeviceUnavailable}}));
    // The engine took the routing, with nothing bound.
    EXPECT_TRUE(first->output_port_table().bindings().empty());
    EXPECT_EQ(result->routing.output_device_route,
              (RouteState<AudioDeviceId>{AudioDeviceId{"name:v1:out:Nowhere"}, Reason::DeviceUnavailable}));
}

TEST_F(EngineConfigTransitionTest, LostSystemDefaultDeviceStaysPinnedUntilItComesBack) {
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    const AudioEngine* on_a = engine();

    // Card A goes away; the system default moves to Card B.
    fake_->remove_device(kCardA);
    fake_->set_default_device(daw::audio_device::AudioDeviceDirection::Output, kCardB);
    ASSERT_EQ(kind_of(request()), Kind::TargetUnavailable);
    EXPECT_EQ(engine(), on_a);
    CompiledDeviceRouting stored = state_.compiled_routing()->copy();
    // The pin holds two ids: the device to go back to, and the system default seen while it was
    // missing. The second one later tells whether the user has picked another default.
    EXPECT_EQ(stored.system_default_reconnect_pin, (SystemDefaultReconnectPin{kCardA, kCardB}));
    EXPECT_EQ(stored.output_device_route, (RouteState<AudioDeviceId>{kCardA, Reason::DeviceUnavailable}));
    // Still gone: still pinned, the engine is not moved to Card B.
    ASSERT_EQ(kind_of(request()), Kind::TargetUnavailable);
    EXPECT_EQ(engine(), on_a);

    // Card A is back: the engine returns to it.
    fake_->add_device(testing::fake_card("Card A", 8, false));
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    EXPECT_EQ(restarts_.calls.back().device_to_open, kCardA);
    EXPECT_EQ(engine()->resolved_device_id(), kCardA);
    stored = state_.compiled_routing()->copy();
    // The pin outlives the return. Without it the next request would resolve to Card B, the
    // current default, and move the engine; with it the same request is a Keep.
    EXPECT_EQ(stored.system_default_reconnect_pin, (SystemDefaultReconnectPin{kCardA, kCardB}));
    EXPECT_EQ(stored.output_device_route, (RouteState<AudioDeviceId>{kCardA}));
    EXPECT_EQ(kind_of(request()), Kind::Keep);

    // A new system default picked while Card A is present drops the pin, and
    // the engine follows the new default.
    fake_->add_device(testing::fake_card("Card C", 2, false));
    fake_->set_default_device(daw::audio_device::AudioDeviceDirection::Output, AudioDeviceId{"name:v1:out:Card C"});
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    // No device is named, so the restart opens whatever the system default is. The pin recorded
    // Card B as the default and it is now Card C, with Card A present, so the pin no longer holds.
    EXPECT_EQ(restarts_.calls.back().device_to_open, std::nullopt);
    EXPECT_EQ(engine()->resolved_device_id(), AudioDeviceId{"name:v1:out:Card C"});
    EXPECT_FALSE(state_.compiled_routing()->copy().system_default_reconnect_pin.has_value());
}

TEST_F(EngineConfigTransitionTest, PortsNeedingMoreChannelsThanOpenRestartWider) {
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    EXPECT_EQ(engine()->device_config().channels, 2);
    EngineConfigRequest wide = request();
    wide.requested_output_device = kCardA;
    map_wide_to_channels_6_7(wide);
    ASSERT_EQ(kind_of(wide), Kind::Restart); // requested device changed too, but the width alone also restarts
    // The highest channel index is 7, so 8 channels are asked for, although the requested
    // configuration still says 2.
    EXPECT_EQ(restarts_.calls.back().open_channels, 8);
    EXPECT_EQ(engine()->device_config().channels, 8);
    EXPECT_EQ(state_.compiled_routing()->copy().output_bindings.at(OutputPortId{"wide"}).endpoint,
              PhysicalOutputEndpoint::stereo_pair(6, 7));
    EXPECT_EQ(kind_of(wide), Kind::Keep);

    // Only the width differs from what runs: on the system default, the same ports.
    restarts_.calls.clear();
    EngineConfigRequest narrow = request();
    ASSERT_EQ(kind_of(narrow), Kind::Restart); // the requested device went back to the default
    // The request is otherwise the one just applied, so the step from 2 to 8 channels is the sole
    // reason for the next restart.
    map_wide_to_channels_6_7(narrow);
    EXPECT_EQ(kind_of(narrow), Kind::Restart);
    EXPECT_EQ(restarts_.calls.back().open_channels, 8);
}

TEST_F(EngineConfigTransitionTest, AStoppedStreamRestarts) {
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    // Stops the stream while the card stays listed and the request stays the same, so the dead
    // stream alone must turn a Keep into a Restart.
    fake_->fail_streams(kCardA);
    EXPECT_EQ(kind_of(request()), Kind::Restart);
    EXPECT_TRUE(engine()->stream_alive());
}

TEST_F(EngineConfigTransitionTest, AFailedRestartStoresNothing) {
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    const CompiledDeviceRouting before = state_.compiled_routing()->copy();
    // Set after the first start, so an engine and a stored routing exist that the failure could
    // wrongly replace.
    restarts_.failure = "audio engine restart: device failed";
    remember_an_input();
    const auto failed = configure(request(2048));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "audio engine restart: device failed");
    EXPECT_EQ(state_.compiled_routing()->copy().diagnostics, before.diagnostics);
    // The cache is emptied after a restart or a Keep that succeeds, but a failed restart must
    // leave the entry in place.
    EXPECT_FALSE(inputs_forgotten());
}

TEST(SystemDefaultReconnectPin, FollowsTheRulesOfThePreviousRouting) {
    const std::vector<daw::audio_device::AudioDeviceInfo> listed{
        {kCardA, "Card A", 2, 8, daw::audio_device::AudioDeviceDirection::Output, false}};
    const AudioDeviceInventory with_a(listed);
    const AudioDeviceInventory empty;
    // The routings build on one another by copying. The one named on_device is taken from the lost
    // one, so it has the same unavailable route to Card A and differs only in having named a
    // device.
    CompiledDeviceRouting on_default;
    on_default.requested_output_device = RequestedOutputDevice::of(std::nullopt);
    CompiledDeviceRouting pinned = on_default;
    pinned.system_default_reconnect_pin = SystemDefaultReconnectPin{kCardA, kCardB};
    CompiledDeviceRouting lost = on_default;
    lost.output_device_route = RouteState<AudioDeviceId>{kCardA, Reason::DeviceUnavailable};
    CompiledDeviceRouting on_device = lost;
    on_device.requested_output_device = RequestedOutputDevice::of(kCardA);
    RunningEngineSnapshot running{kCardA, {}, std::nullopt, {}, {48'000, 512, 2}, {48'000, 512, 2}, true};
    RunningEngineSnapshot stopped = running;
    stopped.stream_alive = false;
    // Copied from the stopped snapshot, so its stream is dead as well. What sets it apart is the
    // named device, which must rule out a pin by itself.
    RunningEngineSnapshot chosen = stopped;
    chosen.requested_device_id = kCardA;

    const auto pin = [](const RunningEngineSnapshot* r, std::optional<AudioDeviceId> requested,
                        std::optional<AudioDeviceId> system_default, const AudioDeviceInventory& inventory,
                        const CompiledDeviceRouting& previous) {
        return system_default_reconnect_pin_for_transition(r, requested, system_default, inventory, previous);
    };
    using Pin = std::optional<SystemDefaultReconnectPin>;
    // A requested device outranks the rest: there is a pin to keep, a stopped engine and a missing
    // card here, and still no pin results.
    EXPECT_EQ(pin(&stopped, kCardA, kCardB, empty, pinned), Pin{}); // a device is requested
    EXPECT_EQ(pin(nullptr, {}, kCardB, with_a, pinned), pinned.system_default_reconnect_pin); // same default: kept
    EXPECT_EQ(pin(nullptr, {}, std::nullopt, with_a, pinned), Pin{});                         // default changed: dropped
    // The default changed here as well, from Card B to none, but Card A is missing. The pin is
    // therefore not dropped but renewed with the new default, giving Card A and no default.
    EXPECT_EQ(pin(nullptr, {}, std::nullopt, empty, pinned), (Pin{{kCardA, std::nullopt}}));  // still gone: renewed
    EXPECT_EQ(pin(nullptr, {}, kCardB, with_a, lost), (Pin{{kCardA, kCardB}}));               // the lost route
    EXPECT_EQ(pin(nullptr, {}, kCardB, with_a, on_device), Pin{}); // the previous one named a device
    // The same routing as in the line above gave no pin without an engine. Here the pin comes from
    // the engine itself, which was opened on the default and whose stream has stopped, even though
    // Card A is listed.
    EXPECT_EQ(pin(&stopped, {}, kCardB, with_a, on_device), (Pin{{kCardA, kCardB}})); // its stream stopped
    EXPECT_EQ(pin(&running, {}, kCardB, empty, CompiledDeviceRouting{}), (Pin{{kCardA, kCardB}})); // device gone
    // The stream is alive and its card is listed, so nothing was lost and there is nothing to pin,
    // although the system default is now Card B.
    EXPECT_EQ(pin(&running, {}, kCardB, with_a, CompiledDeviceRouting{}), Pin{});
    EXPECT_EQ(pin(&chosen, {}, kCardB, empty, CompiledDeviceRouting{}), Pin{}); // not opened on the default
}

} // namespace
} // namespace korvanel::audio_engine
