#pragma once
// The MIDI of one instrument node run through up to 16 MIDI-processor plug-ins
// in series; audio plays no part. Built on a control thread (all storage is
// reserved there); every other call is made on the audio thread and neither
// allocates nor frees: removed instances go back to the caller. Each slot
// counts the notes it sent on, so failures and chain changes release them.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_api/fixed_midi_event_buffer.hpp"
#include "daw/plugin_api/control_slot_refusal.hpp"
#include "daw/plugin_api/plugin_instance.hpp"
#include "daw/plugin_host/midi_note_table.hpp"
#include "daw/transport/process_context.hpp"

namespace daw::plugin_host {

using audio_api::FixedMidiEventBuffer;
using audio_api::TimedMidiEvent;
using plugin_api::ControlRestoreRefused;
using plugin_api::ControlSlotRefusal;
using plugin_api::PluginInstance;
using transport::ProcessContext;

inline constexpr std::size_t kMaxMidiProcessors = 16;

struct MidiProcessorSlot {
    enum class State : std::uint8_t { Empty, Occupied, Lent };

    State state = State::Empty;
    std::uint64_t control_token = 0; // meaningful while lent
    MidiNoteTable table;             // what this processor sent on and has not released
    std::unique_ptr<PluginInstance> instance; // absent for a placeholder and while lent
    PluginInstance* lent = nullptr;           // while lent: the instance, still processed here
    std::uint32_t latency = 0;
    std::atomic<std::uint32_t> failures{0};
    bool destroyed = false;
    bool bypassed = false;

    // The instance processed here: the slot's own, or the one it lent.
    [[nodiscard]] PluginInstance* playing() const noexcept {
        if (state == State::Occupied) return instance.get();
        return state == State::Lent ? lent : nullptr;
    }
    // Only a live, unbypassed instance runs (occupied, or lent and still
    // played); every other slot in use passes MIDI on unchanged.
    [[nodiscard]] bool runs() const noexcept { return playing() != nullptr && !destroyed && !bypassed; }
};

struct MidiChainOutput {
    std::span<const TimedMidiEvent> events; // valid until the next call on the chain
    bool failed = false;
};

class MidiProcessorChain {
public:
    // Control thread.
    explicit MidiProcessorChain(std::uint32_t max_frames);
    MidiProcessorChain(const MidiProcessorChain&) = delete;
    MidiProcessorChain& operator=(const MidiProcessorChain&) = delete;

    // The new slot's index, or the instance back when 16 slots are in use.
    std::expected<std::size_t, std::unique_ptr<PluginInstance>> append(std::unique_ptr<PluginInstance> instance) noexcept;
    // A placeholder for a processor that failed to load: it passes MIDI on.
    std::optional<std::size_t> append_missing(std::uint32_t latency) noexcept;
    // The removed instance; null when nothing was removed or for a placeholder.
    std::unique_ptr<PluginInstance> remove(std::size_t index) noexcept;
    // New slot i is old slot permutation[i]; false (nothing changed) for a
    // permutation of the wrong length, with a repeat or out-of-range entry, or
    // while a slot is lent.
    bool reorder(std::span<const std::size_t> permutation) noexcept;
    // Lends the instance to the control worker under `token`; the slot goes
    // on processing it meanwhile.
    std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal> lend_to_control(std::size_t index,
                                                                                       std::uint64_t token) noexcept;
    // Stops processing the instance lent under `token` (wherever its slot
    // moved), which will not come back, resetting the chain; true when there
    // was such a lend.
    bool end_lend(std::uint64_t token) noexcept;
    // Whether a slot still processes the instance it lent under `token`.
    [[nodiscard]] bool plays_lent(std::uint64_t token) const noexcept;
    std::expected<void, ControlRestoreRefused> restore_from_control(std::size_t index, std::uint64_t token,
                                                                    std::unique_ptr<PluginInstance> instance) noexcept;
    // A bypass change resets the chain, since what reaches the instrument
    // changes; false when nothing changed or the index is out of range.
    bool set_bypassed(std::size_t index, bool bypassed) noexcept;

    // Moves the last processor's owed notes into the chain's table (released at
    // the start of the next block) and forgets every slot's notes.
    void request_reset() noexcept;

    MidiChainOutput process_block(const ProcessContext& context, std::span<const TimedMidiEvent> events) noexcept;

    // Writes note-offs (and pedal-offs) for everything `owner` owes at offset 0,
    // then clears it. Past 4096 events it falls back to controllers 123 and 120.
    static void emit_owned_releases(MidiNoteTable& owner, std::uint32_t frames, FixedMidiEventBuffer& buffer,
                                    std::atomic<std::uint64_t>& dropped) noexcept;

    [[nodiscard]] std::size_t slot_count() const noexcept { return slot_count_; }
    [[nodiscard]] MidiProcessorSlot* slot(std::size_t index) noexcept;
    [[nodiscard]] const MidiProcessorSlot* slot(std::size_t index) const noexcept;
    [[nodiscard]] const MidiNoteTable& chain_table() const noexcept { return chain_table_; }
    [[nodiscard]] bool release_pending() const noexcept { return release_pending_; }
    // Shared with the instrument node and readable from any thread.
    [[nodiscard]] const std::shared_ptr<std::atomic<std::uint64_t>>& dropped_events() const noexcept { return dropped_; }
    [[nodiscard]] const std::shared_ptr<std::atomic<std::uint32_t>>& failures() const noexcept { return failures_; }

private:
    // The slot still processing the instance lent under `token`, wherever it moved.
    [[nodiscard]] std::optional<std::size_t> lent_slot(std::uint64_t token) const noexcept;
    bool process_slot(MidiProcessorSlot& slot, const ProcessContext& context, std::span<const TimedMidiEvent> input,
                      FixedMidiEventBuffer& output) noexcept;
    std::size_t append_slot(std::unique_ptr<PluginInstance> instance, std::uint32_t latency) noexcept;

    std::array<std::unique_ptr<MidiProcessorSlot>, kMaxMidiProcessors> slots_;
    std::size_t slot_count_ = 0;
    std::uint32_t max_frames_;
    FixedMidiEventBuffer buffer_a_;
    FixedMidiEventBuffer buffer_b_;
    std::vector<float> silent_input_;
    std::vector<float> discarded_output_;
    MidiNoteTable chain_table_;
    bool release_pending_ = false;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
    std::shared_ptr<std::atomic<std::uint32_t>> failures_;
};

} // namespace daw::plugin_host
