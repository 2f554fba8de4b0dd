#pragma once
// What a slow plug-in creation is watched with: the engine worker "daw-engine"
// started on the rig's engine with its cycles timed, senders of master
// commands on threads of their own that time each answer, and the creation of
// the BlockInit bundle (which waits in its initialisation, on the main thread,
// for as long as DAW_VST3_TEST_BLOCK_MS says). The concurrency test bounds the
// figures loosely; the benchmark reports them.

#include "instance_command_rig.hpp"

#include "korvanel/engine_event/engine_event_sink.hpp"
#include "korvanel/engine_worker/coordinator_session.hpp"
#include "korvanel/engine_worker/engine.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include "test_instances.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::ui::plugin_commands::testing {

using SteadyClock = std::chrono::steady_clock;

class NoEngineEvents final : public engine_event::EngineEventSink {
public:
    void emit(const engine_event::EngineEvent&) override {}
};

// The engine worker's cycle as its per-cycle cleanup call shows it.
class CycleClock final : public engine_worker::MixerInputFactoryPort {
public:
    void tick_cleanup() override {
        std::lock_guard lock(mutex_);
        ticks_.push_back(SteadyClock::now());
    }
    std::expected<std::shared_ptr<daw::audio_graph::InputRing>, std::string> acquire_capture_ring(
        std::string, daw::audio_device::InputRingKey) override {
        return std::unexpected(std::string("none"));
    }
    void release_capture_key(std::string_view) override {}
    void release_capture_keys() override {}

    [[nodiscard]] bool has_cycled() const {
        std::lock_guard lock(mutex_);
        return ticks_.size() >= 2;
    }
    // The longest pause between two cycles within [from, to].
    [[nodiscard]] SteadyClock::duration longest_gap(SteadyClock::time_point from, SteadyClock::time_point to) const {
        std::lock_guard lock(mutex_);
        SteadyClock::duration longest{};
        for (std::size_t i = 1; i < ticks_.size(); ++i) {
            if (ticks_[i] < from || ticks_[i - 1] > to) continue;
            longest = std::max(longest, ticks_[i] - ticks_[i - 1]);
        }
        return longest;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SteadyClock::time_point> ticks_;
};

// Starts `engine` on `engine_state` with no MIDI input, a recording MIDI out
// and `cycles` watching its cycle.
inline void start_timed_engine_worker(engine_worker::Engine& engine, const audio_engine::AudioEngineState& engine_state,
                                      std::shared_ptr<CycleClock> cycles) {
    engine.set_input_factory(std::move(cycles));
    engine_worker::EngineStartArgs args;
    args.events = std::make_shared<NoEngineEvents>();
    engine_worker::CoordinatorSessionOptions session;
    session.midi_input_opener = [](playback::MidiInputPost) -> playback::MidiInputOpener {
        return [](const std::string&) -> std::expected<std::unique_ptr<playback::MidiInputConnection>, std::string> {
            return std::unexpected(std::string("no MIDI input here"));
        };
    };
    args.session_factory = engine_worker::coordinator_session_factory(std::move(session));
    args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
    args.audio_engine = engine_state;
    engine.start(std::move(args));
}

// Sends master commands from a thread of its own until stopped, timing each.
class TimedSender {
public:
    explicit TimedSender(audio_engine::AudioEngineState& state)
        : thread_([this, &state](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto started = SteadyClock::now();
                  (void)state.send(daw::engine::MasterCommand::SetMasterGain{1.0f});
                  const auto took = SteadyClock::now() - started;
                  {
                      std::lock_guard lock(mutex_);
                      latencies_.push_back(took);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    std::vector<SteadyClock::duration> stop() {
        thread_.request_stop();
        thread_.join();
        std::lock_guard lock(mutex_);
        return latencies_;
    }

private:
    std::mutex mutex_;
    std::vector<SteadyClock::duration> latencies_;
    std::jthread thread_;
};

// The nearest-rank value at `q` in [0, 1]; zero for no values.
inline SteadyClock::duration quantile(std::vector<SteadyClock::duration> values, double q) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// A BlockInit insert on the master under `instance_id`.
inline std::expected<std::string, std::string> create_block_init_insert(InstanceCommandRig& rig,
                                                                        const std::string& instance_id) {
    const auto block_init = daw::plugin_vst3::testing::plain_class("BlockInit");
    return rig.create({.track_id = "__master__",
                       .plugin_id = block_init.path + "|" + block_init.class_id,
                       .slot = "insert",
                       .instance_id = instance_id});
}

} // namespace korvanel::ui::plugin_commands::testing
