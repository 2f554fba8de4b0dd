#pragma once
// The engine's MIDI event: kind, channel, two data bytes and a frame offset
// from the start of the sample window it belongs to, eight bytes in all. Pitch
// bend keeps its 14-bit value (centre 8192) as a little-endian 16-bit number
// across the two data bytes. A plain value: any thread, no allocation.

#include <cstdint>

namespace daw::audio_api {

enum class MidiEventKind : std::uint8_t {
    NoteOn = 0,          // data1 key, data2 velocity (0 counts as a note-off)
    NoteOff = 1,         // data1 key, data2 release velocity
    PolyPressure = 2,    // data1 key, data2 pressure
    ControlChange = 3,   // data1 controller, data2 value
    PitchBend = 4,       // data1 low byte, data2 high byte of the 16-bit value
    ChannelPressure = 5, // data1 pressure
    ProgramChange = 6,   // data1 program
};

struct TimedMidiEvent {
    MidiEventKind kind = MidiEventKind::NoteOn;
    std::uint8_t channel = 0; // 0 ... 15
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint32_t frame_offset = 0;

    friend constexpr bool operator==(const TimedMidiEvent&, const TimedMidiEvent&) = default;

    [[nodiscard]] static constexpr TimedMidiEvent note_on(std::uint8_t channel, std::uint8_t key,
                                                          std::uint8_t velocity,
                                                          std::uint32_t offset = 0) noexcept {
        return {MidiEventKind::NoteOn, channel, key, velocity, offset};
    }
    [[nodiscard]] static constexpr TimedMidiEvent note_off(std::uint8_t channel, std::uint8_t key,
                                                           std::uint8_t velocity = 0,
                                                           std::uint32_t offset = 0) noexcept {
        return {MidiEventKind::NoteOff, channel, key, velocity, offset};
    }
    [[nodiscard]] static constexpr TimedMidiEvent control_change(std::uint8_t channel,
                                                                 std::uint8_t controller,
                                                                 std::uint8_t value,
                                                                 std::uint32_t offset = 0) noexcept {
        return {MidiEventKind::ControlChange, channel, controller, value, offset};
    }
    // `value` is 0 ... 16383; it is stored as a 16-bit little-endian number.
    [[nodiscard]] static constexpr TimedMidiEvent pitch_bend(std::uint8_t channel, std::uint16_t value,
                                                             std::uint32_t offset = 0) noexcept {
        return {MidiEventKind::PitchBend, channel, static_cast<std::uint8_t>(value & 0xff),
                static_cast<std::uint8_t>(value >> 8), offset};
    }
    [[nodiscard]] constexpr std::uint16_t pitch_bend_value() const noexcept {
        return static_cast<std::uint16_t>(data1 | (data2 << 8));
    }

    // A note-on with a velocity above 0.
    [[nodiscard]] constexpr bool is_note_on() const noexcept {
        return kind == MidiEventKind::NoteOn && data2 > 0;
    }
    // A note-off, or a note-on with velocity 0.
    [[nodiscard]] constexpr bool is_note_off() const noexcept {
        return kind == MidiEventKind::NoteOff || (kind == MidiEventKind::NoteOn && data2 == 0);
    }
};

static_assert(sizeof(TimedMidiEvent) == 8);

} // namespace daw::audio_api
