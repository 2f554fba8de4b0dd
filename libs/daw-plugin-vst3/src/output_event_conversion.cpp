/*
 * Turns one event put out by a plug-in into a timed MIDI event. Offset and bus are checked first,
 * then the event type selects the note or the controller conversion, and the frame offset is
 * filled in last, once that conversion has succeeded. The error tells two cases apart: Invalid for
 * a value out of range, Unsupported for a kind of event or controller that has no mapping here.
 */
#include "daw/plugin_vst3/output_event_conversion.hpp"

#include <cmath>

namespace daw::plugin_vst3 {

namespace {

using audio_api::MidiEventKind;
using audio_api::TimedMidiEvent;

bool in_range(std::int32_t value, std::int32_t low, std::int32_t high) noexcept { return value >= low && value <= high; }

// A 0..1 velocity or pressure as a 7-bit value, rounded half away from zero.
std::expected<std::uint8_t, OutputEventRejection> seven_bit(float unit) noexcept {
    // NaN compares false with both bounds, so the finite test is what keeps it away from lround.
    if (!std::isfinite(unit) || unit < 0.0f || unit > 1.0f) return std::unexpected(OutputEventRejection::Invalid);
    // For example, 0.5 gives 63.5 and becomes 64.
    return static_cast<std::uint8_t>(std::lround(static_cast<double>(unit) * 127.0));
}

// Checks the 16-bit channel and pitch before narrowing them; otherwise a pitch of 256 would wrap
// to 0.
std::expected<TimedMidiEvent, OutputEventRejection> note_event(MidiEventKind kind, std::int16_t channel,
                                                               std::int16_t pitch, float unit) noexcept {
    if (!in_range(channel, 0, 15) || !in_range(pitch, 0, 127)) return std::unexpected(OutputEventRejection::Invalid);
    const auto data2 = seven_bit(unit);
    if (!data2) return std::unexpected(data2.error());
    return TimedMidiEvent{kind, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(pitch), *data2, 0};
}

std::expected<TimedMidiEvent, OutputEventRejection> legacy_cc_event(const abi::LegacyMIDICCOutEvent& cc) noexcept {
    if (!in_range(cc.channel, 0, 15)) return std::unexpected(OutputEventRejection::Invalid);
    const auto channel = static_cast<std::uint8_t>(cc.channel);
    // Both values are tested up front, but each case below refuses only on those it uses, so a
    // program change passes whatever value2 holds.
    const bool value_ok = in_range(cc.value, 0, 127);
    const bool value2_ok = in_range(cc.value2, 0, 127);
    const auto value = static_cast<std::uint8_t>(cc.value);
    const auto value2 = static_cast<std::uint8_t>(cc.value2);
    const auto invalid = std::unexpected(OutputEventRejection::Invalid);
    // Numbers up to 127 are ordinary controllers; the larger ones select the special messages
    // below.
    if (cc.controlNumber <= 127) {
        if (!value_ok) return invalid;
        return TimedMidiEvent{MidiEventKind::ControlChange, channel, cc.controlNumber, value, 0};
    }
    switch (cc.controlNumber) {
    case abi::kAfterTouch:
        if (!value_ok) return invalid;
        return TimedMidiEvent{MidiEventKind::ChannelPressure, channel, value, 0, 0};
    case abi::kPitchBend:
        if (!value_ok || !value2_ok) return invalid;
        // value carries the low seven bits and value2 the high seven: 0 and 64 give 8192, the
        // centre of the 14-bit range.
        return TimedMidiEvent::pitch_bend(channel, static_cast<std::uint16_t>(value2 * 128 + value));
    case abi::kCtrlProgramChange:
        if (!value_ok) return invalid;
        return TimedMidiEvent{MidiEventKind::ProgramChange, channel, value, 0, 0};
    case abi::kCtrlPolyPressure:
        if (!value_ok || !value2_ok) return invalid;
        // Here value is the note and value2 its pressure, in the same order as note_event.
        return TimedMidiEvent{MidiEventKind::PolyPressure, channel, value, value2, 0};
    default: return std::unexpected(OutputEventRejection::Unsupported);
    }
}

} // namespace

std::expected<TimedMidiEvent, OutputEventRejection>
vst3_output_event_to_timed_midi(const abi::Event& event, std::uint32_t block_frames,
                                std::uint32_t event_output_bus_count) noexcept {
    // The offset has to lie inside the block: 64 frames accept 0 to 63, and a block of zero frames
    // accepts nothing.
    if (event.sampleOffset < 0 || static_cast<std::uint32_t>(event.sampleOffset) >= block_frames ||
        event.busIndex < 0 || static_cast<std::uint32_t>(event.busIndex) >= event_output_bus_count) {
        return std::unexpected(OutputEventRejection::Invalid);
    }
    // Stays in place for event types that the switch does not handle.
    std::expected<TimedMidiEvent, OutputEventRejection> converted = std::unexpected(OutputEventRejection::Unsupported);
    switch (event.type) {
    case abi::kNoteOnEvent:
        converted = note_event(MidiEventKind::NoteOn, event.noteOn.channel, event.noteOn.pitch, event.noteOn.velocity);
        break;
    case abi::kNoteOffEvent:
        converted =
            note_event(MidiEventKind::NoteOff, event.noteOff.channel, event.noteOff.pitch, event.noteOff.velocity);
        break;
    case abi::kPolyPressureEvent:
        converted = note_event(MidiEventKind::PolyPressure, event.polyPressure.channel, event.polyPressure.pitch,
                               event.polyPressure.pressure);
        break;
    case abi::kLegacyMIDICCOutEvent: converted = legacy_cc_event(event.midiCCOut); break;
    default: break;
    }
    if (converted) converted->frame_offset = static_cast<std::uint32_t>(event.sampleOffset);
    return converted;
}

} // namespace daw::plugin_vst3
