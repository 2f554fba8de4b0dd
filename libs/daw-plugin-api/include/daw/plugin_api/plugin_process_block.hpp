#pragma once
// What one process call hands a plug-in: the block's MIDI input, optional audio
// input, audio output, a copy of the musical context and the caller's MIDI
// output buffer. It borrows everything for one call and owns nothing. Made and
// used on the audio thread: nothing here allocates, locks or throws. A block
// whose parts disagree is refused with `PluginProcessBlockError`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "daw/audio_api/audio_buffer.hpp"
#include "daw/audio_api/fixed_midi_event_buffer.hpp"
#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/transport/process_context.hpp"

namespace daw::plugin_api {

using audio_api::FixedMidiEventBuffer;
using audio_api::InputAudioBuffer;
using audio_api::OutputAudioBuffer;
using audio_api::TimedMidiEvent;
using transport::ProcessContext;

inline constexpr std::size_t kMaxBlockMidiEvents = 4096;

struct TooManyMidiEvents {
    std::uint64_t count = 0;
    std::uint64_t max = kMaxBlockMidiEvents;
    friend bool operator==(const TooManyMidiEvents&, const TooManyMidiEvents&) = default;
};
struct InputFrameMismatch {
    std::uint32_t expected = 0; // the context's frames
    std::uint32_t actual = 0;
    friend bool operator==(const InputFrameMismatch&, const InputFrameMismatch&) = default;
};
struct OutputFrameMismatch {
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;
    friend bool operator==(const OutputFrameMismatch&, const OutputFrameMismatch&) = default;
};
struct MidiOffsetOutOfRange {
    std::uint32_t offset = 0;
    std::uint32_t frames = 0;
    std::uint64_t index = 0;
    friend bool operator==(const MidiOffsetOutOfRange&, const MidiOffsetOutOfRange&) = default;
};
struct MidiOffsetsOutOfOrder {
    std::uint32_t previous = 0;
    std::uint32_t offset = 0;
    std::uint64_t index = 0; // of the later event
    friend bool operator==(const MidiOffsetsOutOfOrder&, const MidiOffsetsOutOfOrder&) = default;
};
using PluginProcessBlockError =
    std::variant<TooManyMidiEvents, InputFrameMismatch, OutputFrameMismatch, MidiOffsetOutOfRange, MidiOffsetsOutOfOrder>;

// Why `try_insert_midi_output` refused an event.
struct MidiOutputOutsideBlock {
    TimedMidiEvent event;
    std::uint32_t frames = 0;
    friend bool operator==(const MidiOutputOutsideBlock&, const MidiOutputOutsideBlock&) = default;
};
struct MidiOutputFull {
    TimedMidiEvent event;
    friend bool operator==(const MidiOutputFull&, const MidiOutputFull&) = default;
};
using MidiOutputInsertError = std::variant<MidiOutputOutsideBlock, MidiOutputFull>;

class PluginProcessBlock {
public:
    // Empties `midi_output` first (also when the block is refused), then checks
    // in order: at most 4096 input events, the input's and the output's frame
    // counts against the context's, and every event offset below the frame
    // count and not below the previous offset.
    [[nodiscard]] static std::expected<PluginProcessBlock, PluginProcessBlockError>
    create(const ProcessContext& context, std::optional<InputAudioBuffer> audio_input, OutputAudioBuffer audio_output,
           std::span<const TimedMidiEvent> midi_input, FixedMidiEventBuffer& midi_output) noexcept;

    [[nodiscard]] const ProcessContext& context() const noexcept { return context_; }
    [[nodiscard]] std::uint32_t frames() const noexcept { return context_.frames; }
    [[nodiscard]] std::span<const TimedMidiEvent> midi_input() const noexcept { return midi_input_; }
    [[nodiscard]] const std::optional<InputAudioBuffer>& audio_input() const noexcept { return audio_input_; }
    [[nodiscard]] const OutputAudioBuffer& audio_output() const noexcept { return audio_output_; }
    [[nodiscard]] std::span<const TimedMidiEvent> midi_output() const noexcept { return midi_output_->events(); }

    // Stores a MIDI output event in frame order (after stored events of the same
    // offset). Returns the event evicted to make room, or none; refuses events at
    // or past the block's end, and events a full buffer cannot make room for.
    std::expected<std::optional<TimedMidiEvent>, MidiOutputInsertError>
    try_insert_midi_output(const TimedMidiEvent& event) noexcept;

private:
    PluginProcessBlock(const ProcessContext& context, std::optional<InputAudioBuffer> audio_input,
                       OutputAudioBuffer audio_output, std::span<const TimedMidiEvent> midi_input,
                       FixedMidiEventBuffer& midi_output) noexcept
        : context_(context), audio_input_(audio_input), audio_output_(audio_output), midi_input_(midi_input),
          midi_output_(&midi_output) {}

    ProcessContext context_;
    std::optional<InputAudioBuffer> audio_input_;
    OutputAudioBuffer audio_output_;
    std::span<const TimedMidiEvent> midi_input_;
    FixedMidiEventBuffer* midi_output_;
};

} // namespace daw::plugin_api
