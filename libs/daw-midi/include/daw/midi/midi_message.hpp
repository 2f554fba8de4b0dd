#pragma once
// One incoming MIDI message, parsed: a channel voice message with its channel,
// or any other bytes as received (system messages, system exclusive,
// running-status fragments). Data bytes are 7-bit: a voice message with a data
// byte at or above 0x80 is not a voice message and parses as `Other`, and the
// encoder never writes a data byte above 0x7F. Plain values; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace daw::midi {

struct EncodedMidi {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t count = 0; // 2 or 3

    [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), count}; }
    friend bool operator==(const EncodedMidi&, const EncodedMidi&) = default;
};

struct ChannelVoice {
    // In the order of their status nibbles 0x8 to 0xE.
    enum class Kind : std::uint8_t {
        note_off = 0,
        note_on = 1, // velocity 0 stays a note-on
        poly_pressure = 2,
        control_change = 3,
        program_change = 4,
        channel_pressure = 5,
        pitch_bend = 6,
    };

    Kind kind = Kind::note_off;
    // Key, controller number, program or pressure; for pitch bend the least
    // significant 7 bits.
    std::uint8_t data1 = 0;
    // Velocity, pressure or controller value; the 14-bit value for pitch
    // bend; 0 for program change and channel pressure.
    std::uint16_t value = 0;

    // Only the channel's low 4 bits are used. Data bytes are limited to 7 bits:
    // the first is masked, the second value capped at 127 (16383 for pitch bend).
    [[nodiscard]] static EncodedMidi encode(const ChannelVoice& voice, std::uint8_t channel) noexcept;

    friend bool operator==(const ChannelVoice&, const ChannelVoice&) = default;
};

// The two kinds of MidiMessage, declared outside it so that their default
// member initializers are usable inside it.
struct MidiVoiceMessage {
    std::uint8_t channel = 0; // 0 to 15
    ChannelVoice voice{};
    friend bool operator==(const MidiVoiceMessage&, const MidiVoiceMessage&) = default;
};
struct MidiOtherMessage {
    std::vector<std::uint8_t> bytes{};
    friend bool operator==(const MidiOtherMessage&, const MidiOtherMessage&) = default;
};

struct MidiMessage {
    using Voice = MidiVoiceMessage;
    using Other = MidiOtherMessage;

    std::variant<Voice, Other> value;

    // None for no bytes, and for a voice status with too few data bytes
    // (program change and channel pressure need one, the rest two); bytes
    // beyond those needed are ignored.
    [[nodiscard]] static std::optional<MidiMessage> parse(std::span<const std::uint8_t> bytes);

    [[nodiscard]] const Voice* voice() const noexcept { return std::get_if<Voice>(&value); }

    friend bool operator==(const MidiMessage&, const MidiMessage&) = default;
};

} // namespace daw::midi
