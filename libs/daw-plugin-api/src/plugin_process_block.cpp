/*
 * Checks the parts of one processing block before a plug-in sees them, and takes the MIDI events
 * the plug-in emits. A block is built only through `create` here, so its frame counts agree and
 * its input events are sorted and inside the block. Output events go into a buffer owned by the
 * caller.
 */
#include "daw/plugin_api/plugin_process_block.hpp"

namespace daw::plugin_api {

std::expected<PluginProcessBlock, PluginProcessBlockError>
PluginProcessBlock::create(const ProcessContext& context, std::optional<InputAudioBuffer> audio_input,
                           OutputAudioBuffer audio_output, std::span<const TimedMidiEvent> midi_input,
                           FixedMidiEventBuffer& midi_output) noexcept {
    // Cleared ahead of the checks, so even a refused block leaves no events from an earlier one
    // behind.
    midi_output.clear();
    const std::uint32_t frames = context.frames;
    if (midi_input.size() > kMaxBlockMidiEvents) {
        return std::unexpected(TooManyMidiEvents{midi_input.size(), kMaxBlockMidiEvents});
    }
    if (audio_input && audio_input->frames() != frames) {
        return std::unexpected(InputFrameMismatch{frames, audio_input->frames()});
    }
    if (audio_output.frames() != frames) return std::unexpected(OutputFrameMismatch{frames, audio_output.frames()});
    for (std::size_t i = 0; i < midi_input.size(); ++i) {
        const std::uint32_t offset = midi_input[i].frame_offset;
        if (offset >= frames) return std::unexpected(MidiOffsetOutOfRange{offset, frames, i});
        // Equal offsets are allowed. In a block of 64 frames, offsets 0, 5, 5, 3 are refused at
        // index 3, with 5 as the previous offset.
        if (i > 0 && offset < midi_input[i - 1].frame_offset) {
            return std::unexpected(MidiOffsetsOutOfOrder{midi_input[i - 1].frame_offset, offset, i});
        }
    }
    return PluginProcessBlock(context, audio_input, audio_output, midi_input, midi_output);
}

// Success has two forms: an empty optional means the event was stored without loss, and a filled
// one holds the event that was evicted for it. The error returns the new event, which was not
// stored.
std::expected<std::optional<TimedMidiEvent>, MidiOutputInsertError>
PluginProcessBlock::try_insert_midi_output(const TimedMidiEvent& event) noexcept {
    if (event.frame_offset >= frames()) return std::unexpected(MidiOutputOutsideBlock{event, frames()});
    // The buffer's own in-order push makes room by the release-safety rule and
    // sorts the event in after every stored event of an equal or earlier offset.
    const audio_api::MidiBufferOutcome outcome = midi_output_->try_push_in_order_reported(event);
    switch (outcome.kind) {
    case audio_api::MidiBufferOutcome::Kind::Stored: return std::optional<TimedMidiEvent>();
    case audio_api::MidiBufferOutcome::Kind::Evicted: return std::optional<TimedMidiEvent>(outcome.event);
    case audio_api::MidiBufferOutcome::Kind::Dropped: break;
    }
    return std::unexpected(MidiOutputFull{event});
}

} // namespace daw::plugin_api
