#pragma once
// Which plug-in of a source a command or automation event addresses: the
// source's own instrument, one of its MIDI-processor slots or one of its
// insert-effect slots (with an 8-bit slot index). A plain value: any thread.

#include <cstdint>

namespace daw::core {

struct PluginSlotKind {
    enum class Kind : std::uint8_t { Instrument = 0, MidiProcessor = 1, Effect = 2 };
    Kind kind = Kind::Instrument;
    std::uint8_t index = 0; // the slot index; 0 for the instrument

    [[nodiscard]] static constexpr PluginSlotKind instrument() noexcept { return {Kind::Instrument, 0}; }
    [[nodiscard]] static constexpr PluginSlotKind midi_processor(std::uint8_t slot) noexcept {
        return {Kind::MidiProcessor, slot};
    }
    [[nodiscard]] static constexpr PluginSlotKind effect(std::uint8_t slot) noexcept { return {Kind::Effect, slot}; }

    friend constexpr bool operator==(const PluginSlotKind&, const PluginSlotKind&) = default;
};

} // namespace daw::core
