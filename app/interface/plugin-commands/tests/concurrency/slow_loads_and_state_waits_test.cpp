// What goes on while a plug-in takes seconds: a creation of the BlockInit
// bundle (2 s in its initialisation, on the main thread) and the state
// commands waiting for a slow plug-in hold no lock that the engine's other
// senders need. Master commands from two threads and the mixer commands are
// answered at once, and the engine worker "daw-engine" keeps its cycle. The
// bounds are far below the 2 s a held lock would cost; the benchmark measures
// the figures themselves.

#include "../instance_command_rig.hpp"

#include "korvanel/audio_commands/track_mixer_commands.hpp"
#include "korvanel/engine_worker/coordinator_session.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/engine_event/engine_event_sink.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"
#include "daw/testing/eventually.hpp"

#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class NoEvents final : public engine_event::EngineEventSink {
public:
    void emit(const engine_event::EngineEvent&) override {}
};

// The engine worker's cycle as its per-cycle cleanup call shows it.
class CycleClock final : public engine_worker::MixerInputFactoryPort {
public:
    void tick_cleanup() override {
        std::lock_guard lock(mutex_);
        ticks_.push_back(Clock::now());
    }
    std::expected<std::shared_ptr<daw::audio_graph::InputRing>, std::string> acquire_capture_ring(
        std::string, daw::audio_device::InputRingKey) override {
        return std::unexpected(std::string("none"));
    }
    void release_capture_key(std::string_view) override {}
    void release_capture_keys() override {}

    // The longest pause between two cycles within [from, to].
    [[nodiscard]] Clock::duration longest_gap(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard lock(mutex_);
        Clock::duration longest{};
        for (std::size_t i = 1; i < ticks_.size(); ++i) {
            if (ticks_[i] < from || ticks_[i - 1] > to) continue;
            longest = std::max(longest, ticks_[i] - ticks_[i - 1]);
        }
        return longest;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> ticks_;
};

// Sends master commands from a thread of its own until stopped, timing each.
class TimedSender {
public:
    explicit TimedSender(audio_engine::AudioEngineState& state)
        : thread_([this, &state](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto started = Clock::now();
                  (void)state.send(daw::engine::MasterCommand::SetMasterGain{1.0f});
                  const auto took = Clock::now() - started;
                  {
                      std::lock_guard lock(mutex_);
                      latencies_.push_back(took);
                  }
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    std::vector<Clock::duration> stop() {
        thread_.request_stop();
        thread_.join();
        std::lock_guard lock(mutex_);
        return latencies_;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::duration> latencies_;
    std::jthread thread_;
};

Clock::duration quantile(std::vector<Clock::duration> values, double q) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

TEST(SlowLoads, ASlowCreationHoldsUpNeitherMasterCommandsNorTheEngineWorker) {
    ::setenv("DAW_VST3_TEST_BLOCK_MS", "2000", 1);
    // On the heap: freeing it tells the thread sanitizer that its mutexes are gone.
    auto owned = std::make_unique<InstanceCommandRig>(true);
    InstanceCommandRig& rig = *owned;
    rig.run_audio();
    auto cycles = std::make_shared<CycleClock>();
    engine_worker::Engine engine;
    engine.set_input_factory(cycles);
    engine_worker::EngineStartArgs args;
    args.events = std::make_shared<NoEvents>();
    engine_worker::CoordinatorSessionOptions session;
    session.midi_input_opener = [](playback::MidiInputPost) -> playback::MidiInputOpener {
        return [](const std::string&) -> std::expected<std::unique_ptr<playback::MidiInputConnection>, std::string> {
            return std::unexpected(std::string("no MIDI input here"));
        };
    };
    args.session_factory = engine_worker::coordinator_session_factory(std::move(session));
    args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
    args.audio_engine = rig.engine_state;
    engine.start(std::move(args));
    ASSERT_TRUE(daw::testing::eventually([&] { return cycles->longest_gap(Clock::time_point{}, Clock::now()) > 0ns; }));

    const auto started = Clock::now();
    auto creation = std::async(std::launch::async, [&] {
        return rig.create({.track_id = "__master__",
                           .plugin_id = daw::plugin_vst3::testing::plain_class("BlockInit").path + "|" +
                                        daw::plugin_vst3::testing::plain_class("BlockInit").class_id,
                           .slot = "insert",
                           .instance_id = "slow"});
    });
    TimedSender first(rig.engine_state);
    TimedSender second(rig.engine_state);
    const auto created = creation.get();
    const auto ended = Clock::now();
    std::vector<Clock::duration> latencies = first.stop();
    const auto more = second.stop();
    latencies.insert(latencies.end(), more.begin(), more.end());
    engine.shutdown();
    ::unsetenv("DAW_VST3_TEST_BLOCK_MS");

    ASSERT_TRUE(created) << created.error();
    ASSERT_GE(ended - started, 2s) << "the plug-in did take its time";
    ASSERT_GT(latencies.size(), 100u);
    EXPECT_LT(quantile(latencies, 0.99), 200ms);
    EXPECT_LT(quantile(latencies, 1.0), 500ms);
    EXPECT_LT(cycles->longest_gap(started, ended), 500ms) << "the worker's 16 ms cycle went on";
}

TEST(StateWaits, MixerCommandsGoOnWhileAStateCommandWaitsForASlowPlugIn) {
    auto owned = std::make_unique<InstanceCommandRig>();
    InstanceCommandRig& rig = *owned;
    rig.fakes->offer("Tone", {});
    rig.fakes->offer("Slow", {.state_delay = 2s});
    rig.add("keys", "Tone", kInstrumentSlot, "synth");
    rig.add("keys", "Slow", kInsertSlot, "slow");
    rig.run_audio();
    const auto services = rig.state_services();
    const auto gain_took = [&] {
        const auto started = Clock::now();
        EXPECT_TRUE(audio_commands::set_track_gain(rig.engine_state, rig.instance_map, "keys", -3.0f));
        return Clock::now() - started;
    };

    // A blocking command on its own thread, as the pool runs it.
    auto bundle = std::async(std::launch::async, [&] {
        return plugin_instance_get_state_bundle(services, "slow", PluginIdentifier::vst3("/fake/Slow.vst3", "FAKE"));
    });
    ASSERT_TRUE(daw::testing::eventually([&] { return rig.fakes->probes().back()->state_calls.load() == 1; }));
    EXPECT_LT(gain_took(), 200ms);
    EXPECT_EQ(bundle.wait_for(0s), std::future_status::timeout) << "the capture still waits";
    ASSERT_TRUE(bundle.get());

    // The deferred read hands its caller back once queued; the caller's next command runs at once.
    std::vector<std::thread> waiters;
    std::promise<std::expected<std::string, std::string>> answered;
    plugin_instance_get_state_later(
        services, "slow",
        [&](std::move_only_function<void()> job) -> std::expected<void, std::string> {
            waiters.emplace_back(std::move(job));
            return {};
        },
        [&](std::expected<std::string, std::string> result) { answered.set_value(std::move(result)); });
    EXPECT_LT(gain_took(), 200ms);
    auto answer = answered.get_future();
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(answer.get());
    for (std::thread& waiter : waiters) waiter.join();
}

} // namespace
} // namespace korvanel::ui::plugin_commands
