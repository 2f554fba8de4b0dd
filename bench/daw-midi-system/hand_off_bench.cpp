// The real-time side of a MIDI input connection: copying one message into the
// hand-off ring and waking the forwarder, per message, against a 256-frame
// period at 48 kHz (target: at most 0.01%, 0.53 us). The forwarder runs as in
// the connection. Cases: a message while the forwarder polls (a stream of
// input), a burst of 64, and a message that must wake a sleeping forwarder
// (the first after more than kPollsBeforeSleeping quiet polls; a system call,
// whose cost on a loaded machine includes being preempted by the woken
// thread, which a real-time JACK thread is not). Only the pushes are timed.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <thread>

#include "daw/midi_system/midi_input_hand_off.hpp"

namespace {

using daw::midi_system::MidiInputHandOff;
using Clock = std::chrono::steady_clock;

constexpr double kPeriodSeconds = 256.0 / 48000.0;
constexpr std::array<std::uint8_t, 3> kNote{0x90, 60, 100};

class Forwarder {
public:
    explicit Forwarder(MidiInputHandOff& hand_off)
        : hand_off_(hand_off), thread_([this] {
              hand_off_.run_forwarder([](const MidiInputHandOff::Message& m) { benchmark::DoNotOptimize(m.size); });
          }) {}
    ~Forwarder() {
        hand_off_.stop();
        thread_.join();
    }
    // Waits, untimed, until every message was taken and the forwarder sleeps again.
    void settle(std::chrono::microseconds asleep_after) const {
        while (!hand_off_.empty()) std::this_thread::yield();
        std::this_thread::sleep_for(asleep_after);
    }

private:
    MidiInputHandOff& hand_off_;
    std::thread thread_;
};

void run(benchmark::State& state, int burst, std::chrono::microseconds asleep_after) {
    MidiInputHandOff hand_off;
    Forwarder forwarder(hand_off);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < burst; ++i) benchmark::DoNotOptimize(hand_off.push_realtime(kNote));
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count() / burst);
        forwarder.settle(asleep_after);
    }
    state.counters["dropped"] = static_cast<double>(hand_off.dropped());
    // Manual time is per message: the share of one period one message costs.
    state.counters["period_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPeriodSeconds,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PushWhileTheForwarderPolls(benchmark::State& state) { run(state, 1, std::chrono::microseconds(0)); }
BENCHMARK(BM_PushWhileTheForwarderPolls)->UseManualTime()->Iterations(2000);

void BM_PushInABurstOf64(benchmark::State& state) { run(state, 64, std::chrono::microseconds(0)); }
BENCHMARK(BM_PushInABurstOf64)->UseManualTime()->Iterations(2000);

void BM_PushWakingASleepingForwarder(benchmark::State& state) {
    const auto asleep = std::chrono::duration_cast<std::chrono::microseconds>(
        MidiInputHandOff::kPollInterval * (MidiInputHandOff::kPollsBeforeSleeping + 5));
    run(state, 1, asleep);
}
BENCHMARK(BM_PushWakingASleepingForwarder)->UseManualTime()->Iterations(200);

} // namespace

BENCHMARK_MAIN();
