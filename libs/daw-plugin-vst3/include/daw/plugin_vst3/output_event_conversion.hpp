#pragma once
// Converts an event a plug-in put into its output list into the engine's 8-byte
// MIDI event, checking every field against MIDI's ranges, the block's frames
// and the instance's event output bus count. Pure: any thread, no allocation.

#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/plugin_vst3/abi/events.hpp"

#include <cstdint>
#include <expected>

namespace daw::plugin_vst3 {

enum class OutputEventRejection : std::uint8_t {
    Unsupported, // the engine has no event of this type
    Invalid,     // a value out of range, or outside the block or the buses
};

[[nodiscard]] std::expected<audio_api::TimedMidiEvent, OutputEventRejection>
vst3_output_event_to_timed_midi(const abi::Event& event, std::uint32_t block_frames,
                                std::uint32_t event_output_bus_count) noexcept;

} // namespace daw::plugin_vst3
