#pragma once
// MIDI clock and song position output: timing clock pulses (24 per beat),
// Start, Continue, Stop and Song Position Pointer to the configured clock
// ports, each sent by port name through the given MidiSink. Owned and used by
// the MIDI output worker thread alone. Nothing fails here: port problems are
// the sink's.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "daw/midi/midi_sink.hpp"

namespace daw::midi {

class MidiSync {
public:
    static constexpr double kPulseBeats = 1.0 / 24.0;
    // One call never sends more; a larger advance leaves the rest for later calls.
    static constexpr int kMaxPulsesPerAdvance = 16;

    // Opens every non-empty named port now and makes the distinct non-empty
    // names the clock ports (first occurrence first). Clock output switched on
    // from off starts from an empty accumulator.
    void configure(MidiSink& sink, std::span<const std::string> ports, bool send_start_stop, bool send_spp_on_seek);

    // Adds `beats` (ignored unless positive, or with no clock ports) and sends
    // the whole pulses it holds, at most kMaxPulsesPerAdvance; the rest stays
    // in the accumulator, so a stalled caller never shifts the followers' phase.
    void on_advance(MidiSink& sink, double beats);
    // Song Position Pointer for `beat` (in sixteenth notes, 0 to 16383) when
    // that is switched on.
    void on_seek(MidiSink& sink, double beat);
    // Start always empties the accumulator; Stop and Continue keep it.
    void emit_start(MidiSink& sink);
    void emit_stop(MidiSink& sink);
    void emit_continue(MidiSink& sink);
    void reset_clock() noexcept { pulse_accumulator_ = 0.0; }

    [[nodiscard]] const std::vector<std::string>& clock_ports() const noexcept { return clock_ports_; }
    [[nodiscard]] double pulse_accumulator() const noexcept { return pulse_accumulator_; }
    [[nodiscard]] bool send_start_stop() const noexcept { return send_start_stop_; }
    [[nodiscard]] bool send_spp_on_seek() const noexcept { return send_spp_on_seek_; }

private:
    void send_to_clock_ports(MidiSink& sink, MidiBytes bytes);
    void send_transport(MidiSink& sink, std::uint8_t status);

    std::vector<std::string> clock_ports_;
    double pulse_accumulator_ = 0.0;
    bool send_start_stop_ = false;
    bool send_spp_on_seek_ = false;
};

} // namespace daw::midi
