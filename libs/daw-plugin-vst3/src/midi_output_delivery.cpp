/*
 * Converts the events a plug-in wrote during a block into MIDI, inserts them into the block's
 * output and counts those that are lost by reason. The list is cleared at the end, so the next
 * block starts empty.
 */
#include "daw/plugin_vst3/midi_output_delivery.hpp"

#include "daw/plugin_vst3/output_event_conversion.hpp"

#include <variant>

namespace daw::plugin_vst3 {

void deliver_midi_output(HostOutputEventList& output, plugin_api::PluginProcessBlock& block) noexcept {
    for (const abi::Event& event : output.events()) {
        const auto converted =
            vst3_output_event_to_timed_midi(event, output.block_frames(), output.event_output_bus_count());
        if (!converted) {
            if (converted.error() == OutputEventRejection::Unsupported) {
                output.count_unknown();
            } else {
                output.count_invalid();
            }
            continue;
        }
        const auto inserted = block.try_insert_midi_output(*converted);
        // A failed insert loses this event, counted as invalid if it lies outside the block and as
        // overflow otherwise.
        if (!inserted) {
            if (std::holds_alternative<plugin_api::MidiOutputOutsideBlock>(inserted.error())) {
                output.count_invalid();
            } else {
                output.count_neutral_overflow();
            }
        } else if (inserted->has_value()) {
            output.count_neutral_overflow(); // stored only by evicting another event
        }
    }
    output.clear();
}

} // namespace daw::plugin_vst3
