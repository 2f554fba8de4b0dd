// The restart for a new configuration on the fake back end, run through the
// configuration transition on a command thread of its own: the teardown
// order under the operation lock, the open width and the single wider
// reopen, the recompile on the device opened, the epoch, and what happens
// when a step fails (the previous configuration reopened, or nothing).

#include "korvanel/audio_engine/engine_config_restart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "korvanel/audio_engine/testing/counting_backend.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/audio_engine/testing/engine_config_restart_rig.hpp"

namespace korvanel::audio_engine {
namespace {

using daw::audio_api::AudioError;
using daw::audio_api::AudioPortLayout;
using daw::audio_api::PhysicalOutputEndpoint;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeStep;
using daw::audio_graph::DeviceDefaultOutput;
using daw::audio_graph::ExplicitOutput;
using daw::mixer::LogicalOutputSource;
using Kind = EngineConfigTransitionKind;
using Reason = DeviceRoutingReason;

// Each test sends a request through configure(), which runs the transition via the rig, and then
// reads the outcome from three places: the engine and epoch in the shared state, the list of
// streams the fake was asked to open, and the journal of the recorded services. Failures are
// scripted before the call, as a refused stream start, a full command queue or a refused
// retirement. The ids must match the card names that the fixture adds, and the two cards differ in
// whether channels 6/7 exist on them.
const AudioDeviceId kEightChannelCard{"name:v1:out:Card A"}; // 8 channels, the system default
const AudioDeviceId kFourChannelCard{"name:v1:out:Card B"}; // 4 channels

// The fake's engines, of which the next `full_queues` come back with a command
// queue that takes nothing more, so that installing their routing fails.
class QueueFillingRuntime final : public AudioEngineDeviceRuntime {
public:
    // The factory wants a counter, but nothing here reads it, so it gets a fresh one that is not
    // kept.
    explicit QueueFillingRuntime(std::shared_ptr<FakeAudioBackend> fake)
        : inner_(testing::counting_factory(std::move(fake), std::make_shared<std::atomic<int>>(0))) {}

    std::expected<AudioDeviceScan, std::string> inventory() override { return inner_.inventory(); }
    std::expected<std::unique_ptr<AudioEngine>, AudioError> open_silent(const OutputOpenRequest& request) override {
        auto opened = inner_.open_silent(request);
        // The count drops only after a successful open. A scripted start failure therefore does
        // not use up a full queue, and the two kinds of failure can be set independently.
        if (opened && full_queues > 0) {
            --full_queues;
            // Sends until the queue refuses, so the test needs no knowledge of its capacity. The
            // routing is installed after this returns, and by then there is no room for its
            // command.
            while ((*opened)->send(MasterCommand::SetMasterGain{1.0f})) {
            }
        }
        return opened;
    }

    // Atomic because the test sets it on its own thread while open_silent reads and lowers it on
    // the command thread.
    std::atomic<int> full_queues{0};

private:
    SystemAudioEngineDeviceRuntime inner_;
};

class EngineConfigRestartTest : public ::testing::Test {
protected:
    EngineConfigRestartTest() {
        fake->add_device(testing::fake_card("Card A", 8, true));
        fake->add_device(testing::fake_card("Card B", 4, false));
    }

    // The master on "main" (the device default); "wide" on channels 6/7 of
    // `wide_on` when given, else unmapped.
    static EngineConfigRequest request(std::uint32_t buffer = 512, std::optional<AudioDeviceId> device = std::nullopt,
                                       std::optional<AudioDeviceId> wide_on = std::nullopt) {
        EngineConfigRequest r;
        r.requested_output_device = std::move(device);
        // The requested width stays 2 in every request. A wider open can therefore come only from
        // the ports mapped onto the device, never from the configuration itself.
        r.requested_config = {48'000, buffer, 2};
        // Two routes, the master and one track. This is the 2 that later checks on
        // output_routing().size() expect, whether or not "wide" is mapped to a device.
        r.logical_routing = {{LogicalOutputSource::master(), OutputPortId{"main"}},
                             {LogicalOutputSource::track("t1"), OutputPortId{"wide"}}};
        r.output_ports = {{OutputPortId{"main"}, "Main", AudioPortLayout{AudioPortLayout::Kind::Stereo, 0}},
                          {OutputPortId{"wide"}, "Wide", AudioPortLayout{AudioPortLayout::Kind::Stereo, 0}}};
        r.mapping.outputs.emplace(OutputPortId{"main"}, DeviceDefaultOutput{});
        if (wide_on) {
            // Channel numbers start at 0, so the pair 6/7 needs a stream of 7 + 1 = 8 channels.
            // Card A has exactly that many and Card B, with 4, does not.
            const auto pair = PhysicalOutputEndpoint::stereo_pair(6, 7);
            r.mapping.outputs.emplace(OutputPortId{"wide"}, ExplicitOutput{*wide_on, pair});
            // The pair is entered in the allowlist under the same device id as in the mapping, so
            // an OutOfRange result is about the card's channels and not about a pair missing from
            // the list.
            r.allowlist.outputs[*wide_on].insert(pair);
        }
        return r;
    }

    std::expected<EngineConfigTransitionResult, std::string> configure(const EngineConfigRequest& r) {
        return rig.configure(r);
    }

    Kind kind_of(const EngineConfigRequest& r) { return testing::kind_or_fail(configure(r)); }

    // The pointer leaves with_engine, so it is good for reading only while the state still holds
    // that engine. A pointer saved before a restart serves just for comparing identity.
    const AudioEngine* engine() const {
        return state->with_engine([](const AudioEngine* e) { return e; });
    }
    // Returns the configuration that was asked for, which keeps 2 channels even when the stream
    // was opened wider. Tests of the real width read device_config() instead. With no engine the
    // result is empty.
    std::optional<DeviceConfig> engine_config() const {
        return state->with_engine([](const AudioEngine* e) -> std::optional<DeviceConfig> {
            if (e == nullptr) return std::nullopt;
            return e->requested_config();
        });
    }
    // One entry per requested output stream, in order, so a reopen within a single restart shows
    // up as a further entry although the epoch moves once.
    std::vector<std::uint16_t> opened_widths() const {
        std::vector<std::uint16_t> widths;
        for (const auto& opened : fake->output_stream_requests()) widths.push_back(opened.config.channels);
        return widths;
    }

    // The order of these members matters: the runtime is built from the fake, the rig from the
    // runtime and the meters, and the two references below bind to members of the rig. Moving one
    // above what it uses would read an object not yet constructed.
    std::shared_ptr<FakeAudioBackend> fake = std::make_shared<FakeAudioBackend>();
    std::shared_ptr<QueueFillingRuntime> devices = std::make_shared<QueueFillingRuntime>(fake);
    std::shared_ptr<daw::engine::MeterRegistry> meters = std::make_shared<daw::engine::MeterRegistry>();
    testing::EngineConfigRestartRig rig{devices, meters};
    std::shared_ptr<AudioEngineState>& state = rig.state;
    std::shared_ptr<testing::RecordingRestartServices>& plugins = rig.plugins;
};

TEST_F(EngineConfigRestartTest, ANewBufferRestartsOnceAndTheSameAgainKeeps) {
    ASSERT_EQ(kind_of(request()), Kind::Restart); // no engine ran: nothing to stop
    EXPECT_EQ(state->engine_epoch(), 1u);
    const AudioEngine* first = engine();

    // Puts an entry in the cache so that the check after the restart can tell a cleared cache from
    // one that was empty all along.
    state->last_input_per_track()->store({{"t1", MixerInputBuildSpec{NoInputSpec{}}}});
    ASSERT_EQ(kind_of(request(1024)), Kind::Restart);
    EXPECT_EQ(state->engine_epoch(), 2u);
    EXPECT_NE(engine(), first);
    EXPECT_EQ(engine_config(), (DeviceConfig{48'000, 1024, 2}));
    EXPECT_TRUE(state->last_input_per_track()->copy().empty());
    state->with_engine([](const AudioEngine* e) {
        EXPECT_EQ(e->output_routing().size(), 2u);
        EXPECT_NE(e->output_port_table().resolve(OutputPortId{"main"}), nullptr);
    });
    EXPECT_EQ(kind_of(request(1024)), Kind::Keep);
    EXPECT_EQ(state->engine_epoch(), 2u);
    EXPECT_EQ(meters->snapshot_all().size(), 33u) << "the master and bus meters of the new runtime";

    // Each restart: the operation lock first, the windows closed before anything is cleared.
    const std::vector<std::string> one_restart{"operations locked",       "windows prepared",
                                               "windows committed",       "parameters cleared",
                                               "latencies cleared",       "instance entries cleared",
                                               "effect chains cleared",   "midi processor chains cleared",
                                               "empty delay table sent"};
    // Three requests ran, but the journal holds two rounds of nine calls, 18 in all. The first
    // restart goes through the whole teardown even with no engine to stop, and the Keep does not
    // even take the operation lock.
    std::vector<std::string> two_restarts = one_restart;
    two_restarts.insert(two_restarts.end(), one_restart.begin(), one_restart.end());
    EXPECT_EQ(plugins->journal()->calls(), two_restarts);
}

TEST_F(EngineConfigRestartTest, OpensAsWideAsThePortsMappedOntoTheDeviceNeed) {
    // The system default is not known before it is opened: 2 wide, then once more 8 wide.
    auto opened = configure(request(512, std::nullopt, kEightChannelCard));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened_widths(), (std::vector<std::uint16_t>{2, 8}));
    EXPECT_EQ(state->engine_epoch(), 1u) << "the reopen is the same restart";
    state->with_engine([](const AudioEngine* e) { EXPECT_EQ(e->device_config().channels, 8); });
    EXPECT_TRUE(opened->routing.diagnostics.empty());
    EXPECT_EQ(opened->routing.output_bindings.at(OutputPortId{"wide"}).endpoint,
              PhysicalOutputEndpoint::stereo_pair(6, 7));
    EXPECT_EQ(state->compiled_routing()->copy().output_bindings.size(), 2u);

    // A named device is opened wide at once.
    ASSERT_EQ(kind_of(request(256, kEightChannelCard, kEightChannelCard)), Kind::Restart);
    // The third entry is the one open of the second restart. Three opens have happened in total,
    // yet the epoch is 2, because it counts restarts and not streams.
    EXPECT_EQ(opened_widths(), (std::vector<std::uint16_t>{2, 8, 8}));
    EXPECT_EQ(state->engine_epoch(), 2u);
}

TEST_F(EngineConfigRestartTest, ADeviceWithoutTheChannelsIsNotReopenedAndThePortIsOutOfRange) {
    const auto opened = configure(request(512, kFourChannelCard, kFourChannelCard));
    ASSERT_TRUE(opened) << opened.error();
    // The pair needs 8 channels and the card has 4, so a reopen could not help. The stream stays
    // at 2 and is not widened to 4, and the restart still succeeds, with the port reported in the
    // diagnostics.
    EXPECT_EQ(opened_widths(), (std::vector<std::uint16_t>{2}));
    EXPECT_EQ(opened->routing.diagnostics,
              (std::vector<DeviceRoutingDiagnostic>{{DeviceRoutingPortKind::Output, "wide", Reason::OutOfRange}}));
    EXPECT_EQ(engine()->resolved_device_id(), kFourChannelCard);
}

TEST_F(EngineConfigRestartTest, ARetirementInProgressLeavesTheOldEnginePlaying) {
    ASSERT_EQ(kind_of(request()), Kind::Restart);
    const AudioEngine* first = engine();
    const CompiledDeviceRouting stored = state->compiled_routing()->copy();
    // Set after the first restart has succeeded, so that an engine is playing when the second one
    // is refused.
    plugins->retirement_failure = AudioError::io_error("plugin view retirement already in progress: 2 windows");
    const auto failed = configure(request(1024));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "audio io error: plugin view retirement already in progress: 2 windows");
    EXPECT_EQ(engine(), first);
    EXPECT_EQ(state->engine_epoch(), 1u);
    EXPECT_EQ(state->compiled_routing()->copy().system_default_reconnect_pin, stored.system_default_reconnect_pin);
    const std::vector<std::string> calls = plugins->journal()->calls();
    EXPECT_EQ(calls.back(), "operations locked") << "nothing torn down";
    // The one commit belongs to the first restart. The second took the lock, failed while
    // preparing the windows and stopped before the commit, which is the last point where the old
    // engine can be left alone.
    EXPECT_EQ(std::ranges::count(calls, "windows committed"), 1);
}

// A failure after the old engine was taken: the previous configuration plays
// again when it can be opened, and the answer is the new one's error either way.
TEST_F(EngineConfigRestartTest, AFailedRestartReopensThePreviousConfigurationOnce) {
    struct Case {
        const char* name;
        // Starts fail in the order they are tried: with 1 the new configuration fails and the
        // previous one opens, with 2 the reopening fails as well and both errors are joined in the
        // answer.
        int failed_opens; // scripted start failures
        int full_queues;  // engines whose routing cannot be installed
        std::string error;
        bool previous_plays;
    };
    const std::string open_failed = "audio engine restart: audio stream build failed: device busy";
    const std::string apply_failed = "audio routing apply: audio command queue is full";
    const Case cases[] = {
        {"the open fails", 1, 0, open_failed, true},
        {"installing the routing fails", 0, 1, apply_failed, true},
        {"the previous fails too", 2, 0,
         open_failed + "; reopening the previous configuration failed: " + open_failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)state->take_engine();
        ASSERT_EQ(kind_of(request()), Kind::Restart);
        const std::uint64_t epoch = state->engine_epoch();
        const auto stored = state->compiled_routing()->copy().output_bindings;
        for (int i = 0; i < c.failed_opens; ++i) fake->fail_next(FakeStep::StreamStart, "device busy");
        devices->full_queues = c.full_queues;

        const auto failed = configure(request(1024));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
        EXPECT_EQ(state->compiled_routing()->copy().output_bindings, stored);
        if (c.previous_plays) {
            EXPECT_EQ(engine_config(), (DeviceConfig{48'000, 512, 2}));
            // Goes up by one and not two: the engine that failed was never counted, even in the
            // case where it had opened and only its routing could not be installed.
            EXPECT_EQ(state->engine_epoch(), epoch + 1) << "a new engine";
            state->with_engine([](const AudioEngine* e) { EXPECT_EQ(e->output_routing().size(), 2u); });
            // Keep shows that the reopened engine matches the previous request in full, its
            // routing included; a difference would give another kind.
            EXPECT_EQ(kind_of(request()), Kind::Keep);
        } else {
            EXPECT_EQ(engine(), nullptr);
            EXPECT_EQ(state->engine_epoch(), epoch);
        }
        // The next configuration opens one.
        ASSERT_EQ(kind_of(request(1024)), Kind::Restart);
        EXPECT_EQ(engine_config(), (DeviceConfig{48'000, 1024, 2}));
    }
}

TEST_F(EngineConfigRestartTest, AFailureWithNoEngineBeforeLeavesNone) {
    // The single full queue goes to the first engine opened, so a second open would have
    // succeeded. That the state stays empty shows there was no fallback, as there is no previous
    // configuration to return to.
    devices->full_queues = 1;
    const auto failed = configure(request());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "audio routing apply: audio command queue is full");
    EXPECT_EQ(engine(), nullptr);
    EXPECT_EQ(state->engine_epoch(), 0u);
}

TEST_F(EngineConfigRestartTest, ARestartOnTheMainThreadIsABrokenInvariant) {
    // This style runs the test again in a new process instead of carrying on in a fork, which
    // matters when the process may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto scan = devices->inventory();
    ASSERT_TRUE(scan);
    // Calls the transition directly, since the rig would move it to its command thread. The state
    // holds no engine, so the decision is a restart and the thread check is reached.
    EXPECT_DEATH((void)reconcile_engine_config_transition(*state, request(), scan->inventory,
                                                          scan->system_default_output, DeviceRoutingCompiler{},
                                                          *devices, rig.services),
                 "engine restart on the main thread");
}

} // namespace
} // namespace korvanel::audio_engine
