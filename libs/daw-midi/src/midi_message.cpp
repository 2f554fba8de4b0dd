/*
 * Converts raw bytes to a MidiMessage and a channel voice message back to bytes. Parsing splits
 * the status byte into kind and channel and keeps whatever is not a well-formed voice message as
 * raw bytes. Encoding masks or caps each field, so no data byte it writes exceeds 127.
 */
#include "daw/midi/midi_message.hpp"

#include <algorithm>

namespace daw::midi {
namespace {

using Kind = ChannelVoice::Kind;

constexpr std::uint16_t kLargestDataByte = 0x7F;
constexpr std::uint16_t kLargestPitchBend = 16383;

[[nodiscard]] constexpr bool has_one_data_byte(Kind kind) noexcept {
    return kind == Kind::program_change || kind == Kind::channel_pressure;
}

[[nodiscard]] constexpr bool is_data_byte(std::uint8_t byte) noexcept { return byte <= kLargestDataByte; }

[[nodiscard]] MidiMessage other(std::span<const std::uint8_t> bytes) {
    return MidiMessage{MidiMessage::Other{{bytes.begin(), bytes.end()}}};
}

} // namespace

std::optional<MidiMessage> MidiMessage::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t status = bytes[0];
    if (status < 0x80 || status >= 0xF0) return other(bytes);
    // The high nibble less 8 is the kind, so the enumerators must follow the order of the status
    // bytes: 0xB3 gives kind 3 on channel 3.
    const auto kind = static_cast<Kind>((status >> 4) - 0x8);
    const std::size_t needed = has_one_data_byte(kind) ? 2 : 3;
    // A truncated message yields nothing, while bytes beyond `needed` are ignored.
    if (bytes.size() < needed) return std::nullopt;
    const auto data = bytes.subspan(1, needed - 1);
    if (!std::all_of(data.begin(), data.end(), is_data_byte)) return other(bytes);

    ChannelVoice voice{.kind = kind, .data1 = data[0]};
    if (kind == Kind::pitch_bend) {
        // The low seven bits arrive first: data bytes 0 and 64 give 8192, the centre position.
        voice.value = static_cast<std::uint16_t>(data[1] * 128 + data[0]);
    } else if (needed == 3) {
        voice.value = data[1];
    }
    // Built in place: moving a finished message into the optional trips g++ 12's
    // uninitialised-use analysis of the variant's other alternative.
    std::optional<MidiMessage> parsed(std::in_place);
    parsed->value.emplace<Voice>(static_cast<std::uint8_t>(status & 0x0F), voice);
    return parsed;
}

EncodedMidi ChannelVoice::encode(const ChannelVoice& voice, std::uint8_t channel) noexcept {
    const auto status = static_cast<std::uint8_t>(0x80 | (static_cast<std::uint8_t>(voice.kind) << 4) | (channel & 0x0F));
    if (voice.kind == Kind::pitch_bend) {
        // Capped rather than masked, so 20000 becomes full bend instead of wrapping round to a
        // smaller one.
        const std::uint16_t v = std::min(voice.value, kLargestPitchBend);
        return {{status, static_cast<std::uint8_t>(v & 0x7F), static_cast<std::uint8_t>(v >> 7)}, 3};
    }
    const auto first = static_cast<std::uint8_t>(voice.data1 & 0x7F);
    if (has_one_data_byte(voice.kind)) return {{status, first, 0}, 2};
    return {{status, first, static_cast<std::uint8_t>(std::min(voice.value, kLargestDataByte))}, 3};
}

} // namespace daw::midi
