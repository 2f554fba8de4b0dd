/*
 * Runs MIDI events through an ordered row of plug-in slots and remembers what each slot has sent
 * on, so that held notes and pedals can be released when the row changes or a plug-in fails. Two
 * buffers take turns as input and output from slot to slot. An edit first calls `request_reset`,
 * which moves the last slot's record into the chain's own table; the next block with frames sends
 * those releases ahead of its events. A slot can lend its instance to a control thread and keep
 * playing it through a raw pointer until the instance returns or the lend is ended.
 */
#include "daw/plugin_host/midi_processor_chain.hpp"

#include <algorithm>
#include <utility>

#include "daw/core/fatal_invariant.hpp"
#include "daw/plugin_api/plugin_process_block.hpp"

namespace daw::plugin_host {

using audio_api::InputAudioBuffer;
using audio_api::kFixedMidiEventCapacity;
using audio_api::MidiBufferOutcome;
using audio_api::OutputAudioBuffer;
using plugin_api::PluginProcessBlock;

namespace {

// Each outcome other than `Stored` adds one to the loss count, including any in which the buffer
// did not simply drop the event.
void push_counted(FixedMidiEventBuffer& buffer, const TimedMidiEvent& event,
                  std::atomic<std::uint64_t>& dropped) noexcept {
    if (buffer.try_push_in_order_reported(event).kind != MidiBufferOutcome::Kind::Stored) {
        dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

// A note-on the saturated table cannot count is a lost event.
void track_counted(MidiNoteTable& table, const TimedMidiEvent& event, std::atomic<std::uint64_t>& dropped) noexcept {
    if (!table.track(event)) dropped.fetch_add(1, std::memory_order_relaxed);
}

// The slot object itself stays allocated and is reused by a later append. Its note table is erased
// here, so whatever the instrument still holds must have been taken over by `request_reset`
// before.
void reset_slot(MidiProcessorSlot& slot) noexcept {
    slot.state = MidiProcessorSlot::State::Empty;
    slot.control_token = 0;
    slot.table.clear();
    slot.instance.reset(); // already moved out by every caller
    slot.lent = nullptr;
    slot.latency = 0;
    slot.failures.store(0, std::memory_order_relaxed);
    slot.destroyed = false;
    slot.bypassed = false;
}

} // namespace

// Scratch audio is stereo, two floats per frame: 512 frames need 1024 floats on each side. All
// slot objects are created here, so later edits only move pointers, and no entry of `slots_` is
// null between calls.
MidiProcessorChain::MidiProcessorChain(std::uint32_t max_frames)
    : max_frames_(max_frames),
      silent_input_(std::size_t{max_frames} * 2, 0.0f),
      discarded_output_(std::size_t{max_frames} * 2, 0.0f),
      dropped_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      failures_(std::make_shared<std::atomic<std::uint32_t>>(0)) {
    for (auto& slot : slots_) slot = std::make_unique<MidiProcessorSlot>();
}

// The bound is the capacity and not `slot_count_`, so an index behind the used range yields an
// Empty slot, not null.
MidiProcessorSlot* MidiProcessorChain::slot(std::size_t index) noexcept {
    return index < kMaxMidiProcessors ? slots_[index].get() : nullptr;
}

const MidiProcessorSlot* MidiProcessorChain::slot(std::size_t index) const noexcept {
    return index < kMaxMidiProcessors ? slots_[index].get() : nullptr;
}

// The caller has checked that there is room. The reset comes before the count grows, because it
// must read the table of the slot that was last until now. A null instance still makes an Occupied
// slot, which holds its place in the order.
std::size_t MidiProcessorChain::append_slot(std::unique_ptr<PluginInstance> instance, std::uint32_t latency) noexcept {
    request_reset();
    const std::size_t index = slot_count_;
    MidiProcessorSlot& slot = *slots_[index];
    reset_slot(slot);
    slot.state = MidiProcessorSlot::State::Occupied;
    slot.instance = std::move(instance);
    slot.latency = latency;
    ++slot_count_;
    return index;
}

// When the chain is full the instance travels back as the error value, so the caller keeps
// ownership and nothing is destroyed here. The latency is read before the instance is moved away.
std::expected<std::size_t, std::unique_ptr<PluginInstance>>
MidiProcessorChain::append(std::unique_ptr<PluginInstance> instance) noexcept {
    if (!instance) core::fatal_invariant("MidiProcessorChain::append needs an instance");
    if (slot_count_ >= kMaxMidiProcessors) return std::unexpected(std::move(instance));
    const std::uint32_t latency = instance->descriptor().latency_samples;
    return append_slot(std::move(instance), latency);
}

std::optional<std::size_t> MidiProcessorChain::append_missing(std::uint32_t latency) noexcept {
    if (slot_count_ >= kMaxMidiProcessors) return std::nullopt;
    return append_slot(nullptr, latency);
}

// A lent slot is not Occupied, so it cannot be removed and the chain stays as it was. Null also
// comes back when a placeholder without an instance was removed; `slot_count_` tells the two cases
// apart.
std::unique_ptr<PluginInstance> MidiProcessorChain::remove(std::size_t index) noexcept {
    if (index >= slot_count_ || slots_[index]->state != MidiProcessorSlot::State::Occupied) return nullptr;
    request_reset();
    MidiProcessorSlot& slot = *slots_[index];
    if (slot.state == MidiProcessorSlot::State::Empty) core::fatal_invariant("validated occupied MIDI processor slot");
    std::unique_ptr<PluginInstance> instance = std::move(slot.instance);
    reset_slot(slot);
    // The emptied slot moves to the end of the used range; later slots close the gap.
    std::rotate(slots_.begin() + static_cast<std::ptrdiff_t>(index),
                slots_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                slots_.begin() + static_cast<std::ptrdiff_t>(slot_count_));
    --slot_count_;
    return instance;
}

// `permutation[i]` is the old index of the slot that goes to position i: [2, 0, 1] turns A, B, C
// into C, A, B. Everything is checked before anything changes. A matching size without repeats or
// out-of-range values means each slot is named once, and one lent slot refuses the whole move.
bool MidiProcessorChain::reorder(std::span<const std::size_t> permutation) noexcept {
    if (permutation.size() != slot_count_) return false;
    std::array<bool, kMaxMidiProcessors> seen{};
    for (std::size_t i = 0; i < slot_count_; ++i) {
        if (slots_[i]->state == MidiProcessorSlot::State::Lent) return false;
        const std::size_t from = permutation[i];
        if (from >= slot_count_ || seen[from]) return false;
        seen[from] = true;
    }
    // Must run before the slots move, since afterwards another slot may be last and its table does
    // not describe what reached the instrument.
    request_reset();
    std::array<std::unique_ptr<MidiProcessorSlot>, kMaxMidiProcessors> reordered;
    for (std::size_t i = 0; i < slot_count_; ++i) reordered[i] = std::move(slots_[permutation[i]]);
    for (std::size_t i = 0; i < slot_count_; ++i) slots_[i] = std::move(reordered[i]);
    return true;
}

// Ownership leaves with the return value, while `lent` keeps the address so that the slot can go
// on playing the instance. Whoever holds it must therefore keep it alive until it is restored or
// the lend is ended. A placeholder without an instance is refused as Busy, like a slot already
// lent.
std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal>
MidiProcessorChain::lend_to_control(std::size_t index, std::uint64_t token) noexcept {
    if (index >= slot_count_ || slots_[index]->state == MidiProcessorSlot::State::Empty) {
        return std::unexpected(ControlSlotRefusal::NotFound);
    }
    MidiProcessorSlot& slot = *slots_[index];
    if (slot.state == MidiProcessorSlot::State::Lent || !slot.instance || slot.destroyed) {
        return std::unexpected(ControlSlotRefusal::Busy);
    }
    if (!slot.instance) core::fatal_invariant("instance presence checked before control transfer");
    slot.state = MidiProcessorSlot::State::Lent;
    slot.control_token = token;
    slot.lent = slot.instance.get();
    return std::move(slot.instance);
}

// Searches by token because removing an earlier slot shifts the indices. A lend that was ended has
// a null `lent` and is not found.
std::optional<std::size_t> MidiProcessorChain::lent_slot(std::uint64_t token) const noexcept {
    for (std::size_t i = 0; i < slot_count_; ++i) {
        const MidiProcessorSlot& slot = *slots_[i];
        if (slot.state == MidiProcessorSlot::State::Lent && slot.lent != nullptr && slot.control_token == token) {
            return i;
        }
    }
    return std::nullopt;
}

// Only the pointer is dropped: the slot stays Lent and keeps its token, so a late restore that
// names its index is still accepted. The reset releases what the chain left sounding, as this
// processor will send no more note-offs.
bool MidiProcessorChain::end_lend(std::uint64_t token) noexcept {
    const auto found = lent_slot(token);
    if (!found) return false;
    request_reset();
    slots_[*found]->lent = nullptr;
    return true;
}

bool MidiProcessorChain::plays_lent(std::uint64_t token) const noexcept { return lent_slot(token).has_value(); }

// `index` counts only when no slot still plays an instance under this token. Each refusal hands
// the instance back inside the error, so it is not destroyed here.
std::expected<void, ControlRestoreRefused>
MidiProcessorChain::restore_from_control(std::size_t index, std::uint64_t token,
                                         std::unique_ptr<PluginInstance> instance) noexcept {
    // The lent slot plays on where it went when an earlier slot was removed.
    if (const auto found = lent_slot(token)) index = *found;
    if (index >= slot_count_ || slots_[index]->state == MidiProcessorSlot::State::Empty) {
        return std::unexpected(ControlRestoreRefused{ControlSlotRefusal::NotFound, std::move(instance)});
    }
    MidiProcessorSlot& slot = *slots_[index];
    if (slot.state != MidiProcessorSlot::State::Lent || slot.control_token != token || slot.instance ||
        slot.destroyed || !instance) {
        return std::unexpected(ControlRestoreRefused{ControlSlotRefusal::Stale, std::move(instance)});
    }
    // A processor that played on meanwhile changes nothing by coming back.
    if (slot.lent == nullptr) request_reset();
    if (slot.state == MidiProcessorSlot::State::Empty) core::fatal_invariant("slot presence checked before reset");
    slot.latency = instance->descriptor().latency_samples;
    slot.lent = nullptr;
    slot.instance = std::move(instance);
    slot.state = MidiProcessorSlot::State::Occupied;
    slot.control_token = 0;
    return {};
}

// False covers both a bad index and a flag that already has this value; the second case skips the
// reset, so repeating a setting does not cut held notes.
bool MidiProcessorChain::set_bypassed(std::size_t index, bool bypassed) noexcept {
    if (index >= slot_count_) return false;
    MidiProcessorSlot& slot = *slots_[index];
    if (slot.state == MidiProcessorSlot::State::Empty) core::fatal_invariant("slot presence checked above");
    if (slot.bypassed == bypassed) return false;
    request_reset();
    slot.bypassed = bypassed;
    return true;
}

// Call before changing the order or state of slots. Only the last slot's table is kept, because
// that slot's output is what the instrument received; notes held between slots never reached it. A
// second call before the next block finds the tables cleared and adds nothing twice. With no
// slots, `chain_table_` keeps what it already had.
void MidiProcessorChain::request_reset() noexcept {
    if (slot_count_ > 0) {
        const MidiProcessorSlot& last = *slots_[slot_count_ - 1];
        if (last.state != MidiProcessorSlot::State::Empty) chain_table_.absorb(last.table, *dropped_);
    }
    for (std::size_t i = 0; i < slot_count_; ++i) slots_[i]->table.clear();
    if (!chain_table_.empty()) release_pending_ = true;
}

// The returned events are a view into one of the chain's two buffers and last until the next call.
// A block longer than the scratch storage runs no slot and is reported as failed.
MidiChainOutput MidiProcessorChain::process_block(const ProcessContext& context,
                                                  std::span<const TimedMidiEvent> events) noexcept {
    std::atomic<std::uint64_t>& dropped = *dropped_;
    const std::uint32_t frames = context.frames;
    buffer_a_.clear();
    for (const TimedMidiEvent& event : events) push_counted(buffer_a_, event, dropped);
    buffer_b_.clear();

    FixedMidiEventBuffer* current = &buffer_a_;
    FixedMidiEventBuffer* other = &buffer_b_;
    bool failed = false;
    const std::size_t samples = std::size_t{frames} * 2;
    if (frames > max_frames_ || silent_input_.size() < samples || discarded_output_.size() < samples) {
        failed = true;
    } else {
        bool releasing = false;
        for (std::size_t i = 0; i < slot_count_; ++i) {
            MidiProcessorSlot& slot = *slots_[i];
            if (slot.state == MidiProcessorSlot::State::Empty) {
                core::fatal_invariant("occupied MIDI processor prefix invariant");
            }
            // After a failure the later slots are not called; each one replaces the block with
            // releases of its own notes. If the first of three slots fails, the chain's output is
            // therefore the third slot's releases, which match what the instrument holds.
            if (releasing) {
                other->clear();
                emit_owned_releases(slot.table, frames, *other, dropped);
                std::swap(current, other);
            } else if (slot.runs()) {
                other->clear();
                if (!process_slot(slot, context, current->events(), *other)) {
                    failed = true;
                    releasing = true;
                }
                std::swap(current, other);
            } else {
                // From the instrument's point of view this slot sent what it passed on.
                for (const TimedMidiEvent& event : current->events()) track_counted(slot.table, event, dropped);
            }
        }
    }

    // Old releases are pushed before this block's events, so a key struck again now is not cut by
    // the note-off meant for its earlier note. A block of zero frames leaves them pending.
    if (frames > 0 && release_pending_) {
        other->clear();
        emit_owned_releases(chain_table_, frames, *other, dropped);
        for (const TimedMidiEvent& event : current->events()) push_counted(*other, event, dropped);
        std::swap(current, other);
        release_pending_ = !chain_table_.empty();
    }
    return {current->events(), failed};
}

// `process_block` has checked that the frames fit the scratch buffers; the fill below relies on
// it. The plug-in hears silence and its audio is thrown away, only its MIDI output counts. A
// failure to build the buffers or the block is treated like a failed call.
bool MidiProcessorChain::process_slot(MidiProcessorSlot& slot, const ProcessContext& context,
                                      std::span<const TimedMidiEvent> input, FixedMidiEventBuffer& output) noexcept {
    PluginInstance* const playing = slot.playing();
    if (playing == nullptr) core::fatal_invariant("active slot checked before process");
    const std::size_t samples = std::size_t{context.frames} * 2;
    std::fill_n(discarded_output_.begin(), samples, 0.0f);
    bool succeeded = false;
    const auto audio_in = InputAudioBuffer::create(std::span<const float>(silent_input_.data(), samples), context.frames, 2);
    const auto audio_out = OutputAudioBuffer::create(std::span<float>(discarded_output_.data(), samples), context.frames, 2);
    if (audio_in && audio_out) {
        auto block = PluginProcessBlock::create(context, *audio_in, *audio_out, input, output);
        if (block) {
            try {
                succeeded = playing->process_audio(*block).has_value();
            } catch (...) {
                // Plug-in code threw; it must not leave the audio thread's call.
            }
        }
    }
    if (!succeeded) {
        slot.failures.fetch_add(1, std::memory_order_relaxed);
        failures_->fetch_add(1, std::memory_order_relaxed);
        // Events written before the failure are discarded, since they were never tracked and a
        // note-on among them would have no owner to release it. The output then holds only
        // releases for what the slot sent in earlier blocks.
        output.clear();
        emit_owned_releases(slot.table, context.frames, output, *dropped_);
        return false;
    }
    for (const TimedMidiEvent& event : output.events()) track_counted(slot.table, event, *dropped_);
    return true;
}

// Appends to `buffer` without clearing it, and the room computed below assumes it starts empty.
// With zero frames the table is left alone, so its releases can still go out later.
void MidiProcessorChain::emit_owned_releases(MidiNoteTable& owner, std::uint32_t frames, FixedMidiEventBuffer& buffer,
                                             std::atomic<std::uint64_t>& dropped) noexcept {
    if (frames == 0 || owner.empty()) return;
    std::uint64_t notes = 0;
    std::uint64_t pedals = 0;
    std::uint64_t active_channels = 0;
    std::array<bool, kMidiChannels> active{};
    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        for (const std::uint16_t count : owner.notes[channel]) notes += count;
        if (owner.sustain[channel]) ++pedals;
        active[channel] = owner.channel_active(channel);
        if (active[channel]) ++active_channels;
    }
    const std::uint64_t total = notes + pedals;
    const bool overflow = total > kFixedMidiEventCapacity;

    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        if (owner.sustain[channel]) {
            push_counted(buffer, TimedMidiEvent::control_change(static_cast<std::uint8_t>(channel), 64, 0), dropped);
        }
    }
    // When everything fits, the room covers all notes. Otherwise two places per active channel are
    // set aside for the closing controllers. With a capacity of 1024, 2 pedals, 3 active channels
    // and 1500 notes, room is 1022 - 6 = 1016, and 2 + 1016 + 6 fills the buffer exactly.
    std::uint64_t room = kFixedMidiEventCapacity - pedals;
    if (overflow) room = room > 2 * active_channels ? room - 2 * active_channels : 0;

    std::uint64_t attempted = 0;
    for (std::size_t channel = 0; channel < kMidiChannels && attempted < room; ++channel) {
        for (std::size_t key = 0; key < kMidiKeys && attempted < room; ++key) {
            for (std::uint16_t n = owner.notes[channel][key]; n > 0 && attempted < room; --n) {
                push_counted(buffer,
                             TimedMidiEvent::note_off(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(key)),
                             dropped);
                ++attempted;
            }
        }
    }
    // In that example 1500 - 1016 = 484 note-offs are counted as lost. Controllers 123 and 120
    // then silence the active channels, including the keys that got no note-off of their own.
    if (overflow) {
        dropped.fetch_add(notes - attempted, std::memory_order_relaxed);
        for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
            if (!active[channel]) continue;
            const auto ch = static_cast<std::uint8_t>(channel);
            push_counted(buffer, TimedMidiEvent::control_change(ch, 123, 0), dropped);
            push_counted(buffer, TimedMidiEvent::control_change(ch, 120, 0), dropped);
        }
    }
    // Cleared even after an overflow, so the same notes are not released again in the next block.
    owner.clear();
}

} // namespace daw::plugin_host
