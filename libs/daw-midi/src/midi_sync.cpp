/*
 * Turns transport movement into clock, transport and song position bytes for each configured port.
 * Beats gather in an accumulator that on_advance drains a pulse at a time, while seeks and
 * transport messages go out at once. Until configure has named a port, nothing is sent.
 */
#include "daw/midi/midi_sync.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace daw::midi {
namespace {

constexpr std::uint8_t kTimingClock = 0xF8;
constexpr std::uint8_t kStart = 0xFA;
constexpr std::uint8_t kContinue = 0xFB;
constexpr std::uint8_t kStop = 0xFC;
constexpr std::uint8_t kSongPosition = 0xF2;
constexpr double kLargestSongPosition = 16383.0;
// Advances are sums of fractions of a beat; a sum that should make a whole
// pulse may fall short of it by rounding.
constexpr double kPulseTolerance = 1e-9;

} // namespace

void MidiSync::configure(MidiSink& sink, std::span<const std::string> ports, bool send_start_stop,
                         bool send_spp_on_seek) {
    std::vector<std::string> distinct;
    for (const std::string& port : ports) {
        if (port.empty() || std::find(distinct.begin(), distinct.end(), port) != distinct.end()) continue;
        distinct.push_back(port);
    }
    for (const std::string& port : distinct) sink.ensure_port(port);
    // Compares the old list with the new one, so it must come before the assignment. Swapping
    // ports while the clock is on keeps its phase.
    if (clock_ports_.empty() && !distinct.empty()) pulse_accumulator_ = 0.0;
    clock_ports_ = std::move(distinct);
    send_start_stop_ = send_start_stop;
    send_spp_on_seek_ = send_spp_on_seek;
}

void MidiSync::on_advance(MidiSink& sink, double beats) {
    // The negated test also refuses not-a-number, which would spoil the accumulator until its next
    // reset.
    if (clock_ports_.empty() || !(beats > 0.0)) return;
    pulse_accumulator_ += beats;
    constexpr std::array<std::uint8_t, 1> pulse{kTimingClock};
    // An advance of one beat holds 24 pulses: 16 go out now and a third of a beat waits for the
    // next call.
    for (int sent = 0; sent < kMaxPulsesPerAdvance && pulse_accumulator_ + kPulseTolerance >= kPulseBeats; ++sent) {
        send_to_clock_ports(sink, pulse);
        // A pulse let through by the tolerance would leave a tiny negative rest, which becomes
        // zero here.
        pulse_accumulator_ = std::max(0.0, pulse_accumulator_ - kPulseBeats);
    }
}

void MidiSync::on_seek(MidiSink& sink, double beat) {
    if (!send_spp_on_seek_ || clock_ports_.empty()) return;
    const double sixteenths = beat * 4.0;
    // Negative and not-a-number positions are the start of the song.
    const double clamped = sixteenths > 0.0 ? std::min(std::trunc(sixteenths), kLargestSongPosition) : 0.0;
    const auto value = static_cast<std::uint16_t>(clamped);
    // Fourteen bits, low seven first: position 200 is sent as 72 and 1.
    const std::array<std::uint8_t, 3> message{kSongPosition, static_cast<std::uint8_t>(value & 0x7F),
                                              static_cast<std::uint8_t>(value >> 7)};
    send_to_clock_ports(sink, message);
}

void MidiSync::emit_start(MidiSink& sink) {
    // Emptied even when transport messages are switched off, so the pulse phase restarts either
    // way.
    pulse_accumulator_ = 0.0;
    send_transport(sink, kStart);
}

void MidiSync::emit_stop(MidiSink& sink) { send_transport(sink, kStop); }

void MidiSync::emit_continue(MidiSink& sink) { send_transport(sink, kContinue); }

void MidiSync::send_transport(MidiSink& sink, std::uint8_t status) {
    if (!send_start_stop_) return;
    const std::array<std::uint8_t, 1> message{status};
    send_to_clock_ports(sink, message);
}

void MidiSync::send_to_clock_ports(MidiSink& sink, MidiBytes bytes) {
    for (const std::string& port : clock_ports_) sink.send_to_raw(port, bytes);
}

} // namespace daw::midi
