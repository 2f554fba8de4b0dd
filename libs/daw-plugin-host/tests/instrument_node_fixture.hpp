#pragma once
// Test instruments for the instrument node: a recording instrument that logs
// every MIDI event it is handed (per call, without allocating) and sounds a
// constant level, an independent model of what it would still be sounding, and
// a MIDI-thru processor.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <daw/testing/allocation_trap.hpp>

#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"

namespace daw::plugin_host::testing {

using audio_api::MidiEventKind;
using audio_api::TimedMidiEvent;
using plugin_api::PluginProcessBlock;
using plugin_api::PluginProcessError;
using plugin_api::testing::FakePlugin;
using plugin_api::testing::FakePluginProbe;
using plugin_api::testing::FakeProcess;

inline constexpr float kInstrumentLevel = 0.25f;

struct InstrumentLog {
    InstrumentLog() {
        events.reserve(1 << 16);
        calls.reserve(1 << 12);
    }
    struct Call {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    std::vector<TimedMidiEvent> events;
    std::vector<Call> calls;
    std::atomic<int> fail_calls{0};  // the next n calls fail
    std::atomic<int> throw_calls{0}; // the next n calls throw
    bool pass_input = false;         // output the side-chain input instead of the level

    [[nodiscard]] std::span<const TimedMidiEvent> call(std::size_t index) const {
        return std::span(events).subspan(calls[index].first, calls[index].count);
    }
    [[nodiscard]] std::span<const TimedMidiEvent> last_call() const { return call(calls.size() - 1); }
};

// Logs the MIDI it receives, then fails, throws or sounds.
inline FakeProcess recording(std::shared_ptr<InstrumentLog> log) {
    return [log](PluginProcessBlock& block) -> std::expected<void, PluginProcessError> {
        log->calls.push_back({log->events.size(), block.midi_input().size()});
        for (const TimedMidiEvent& event : block.midi_input()) log->events.push_back(event);
        const auto out = block.audio_output().samples();
        if (log->throw_calls.load() > 0) {
            log->throw_calls.fetch_sub(1);
            for (float& s : out) s = 9.0f;
            throw plugin_api::testing::FakePluginFault{};
        }
        if (log->fail_calls.load() > 0) {
            log->fail_calls.fetch_sub(1);
            for (float& s : out) s = 9.0f;
            return std::unexpected(PluginProcessError{3});
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = log->pass_input && block.audio_input() ? block.audio_input()->samples()[i] : kInstrumentLevel;
        }
        return {};
    };
}

inline std::unique_ptr<FakePlugin> recording_instrument(std::shared_ptr<InstrumentLog> log,
                                                        std::uint32_t latency = 0) {
    FakePlugin::Options options;
    options.name = "Recorder";
    options.process = recording(std::move(log));
    options.latency_samples = latency;
    return FakePlugin::make(std::move(options));
}

// Passes MIDI through unchanged, or moved by `semitones`.
inline std::unique_ptr<FakePlugin> midi_thru(int semitones = 0, std::uint32_t latency = 0) {
    FakePlugin::Options options;
    options.name = "Thru";
    options.latency_samples = latency;
    options.process = [semitones](PluginProcessBlock& block) -> std::expected<void, PluginProcessError> {
        for (TimedMidiEvent event : block.midi_input()) {
            if (event.is_note_on() || event.is_note_off()) event.data1 = static_cast<std::uint8_t>(event.data1 + semitones);
            (void)block.try_insert_midi_output(event);
        }
        return {};
    };
    return FakePlugin::make(std::move(options));
}

// What a synthesiser fed the logged events would still be sounding or holding:
// counted from the log alone, independently of the node's own bookkeeping.
struct SoundingModel {
    std::array<std::array<int, 128>, 16> notes{};
    std::array<bool, 16> pedal{};

    void feed(std::span<const TimedMidiEvent> events) {
        for (const TimedMidiEvent& e : events) {
            if (e.is_note_on()) ++notes[e.channel][e.data1];
            else if (e.is_note_off() && notes[e.channel][e.data1] > 0) --notes[e.channel][e.data1];
            else if (e.kind == MidiEventKind::ControlChange && e.data1 == 64) pedal[e.channel] = e.data2 >= 64;
            else if (e.kind == MidiEventKind::ControlChange && (e.data1 == 123 || e.data1 == 120)) {
                notes[e.channel].fill(0);
                if (e.data1 == 120) pedal[e.channel] = false;
            }
        }
    }
    [[nodiscard]] int total() const {
        int n = 0;
        for (const auto& channel : notes) for (int c : channel) n += c;
        return n;
    }
    [[nodiscard]] bool any_pedal() const {
        for (bool p : pedal) if (p) return true;
        return false;
    }
};

// Runs `f` as the audio thread would, between or during blocks: any allocation
// or free inside fails the test. The result is handed out for the caller to drop.
template <typename F>
decltype(auto) on_audio_thread(F&& f) {
    daw::testing::ExpectNoAllocation guard;
    daw::testing::RealtimeSection realtime;
    return f();
}

inline MidiBlockBox block_of(std::uint64_t start, std::uint32_t frames, std::vector<TimedMidiEvent> events,
                             std::uint64_t epoch = 0) {
    events.reserve(std::max<std::size_t>(events.size(), 256)); // a block's bound is its capacity
    return std::make_unique<audio_api::MidiEventBlock>(
        audio_api::MidiEventBlock::from_events(start, frames, std::move(events), epoch));
}

} // namespace daw::plugin_host::testing
