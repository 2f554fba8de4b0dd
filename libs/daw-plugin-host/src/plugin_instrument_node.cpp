/*
 * Plays one instrument plug-in with MIDI processors ahead of it and an effect chain behind it, and
 * adds the result to the caller's output. Scheduled blocks wait in an atomic slot and live events
 * in a second block; render() merges both into render_block_, runs the processors, feeds
 * instrument_midi_in_ to the instrument and then runs the effects. Separate note tables record
 * what the instrument holds and what the live and scheduled inputs put there, so that releases can
 * be worked out later. Changes to the MIDI path only set release_pending_, and the next render
 * sends the note-offs. Played blocks leave through a parking slot that must be emptied before
 * render() takes another pending block.
 */
#include "daw/plugin_host/plugin_instrument_node.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "daw/core/fatal_invariant.hpp"
#include "daw/plugin_api/plugin_process_block.hpp"
#include "daw/plugin_host/instrument_note_ownership.hpp"

namespace daw::plugin_host {

using audio_api::InputAudioBuffer;
using audio_api::MidiBufferOutcome;
using audio_api::MidiEventKind;
using audio_api::MidiInsertOutcome;
using audio_api::OutputAudioBuffer;
using audio_api::TimedMidiEvent;
using plugin_api::PluginProcessBlock;

namespace {

constexpr std::uint32_t kMaxLatency = std::numeric_limits<std::uint32_t>::max();

// Saturates instead of wrapping, and compares by subtraction so the test itself cannot overflow.
// With a = 4294967290 and b = 10 only 5 are left, so the result is the maximum and not 4.
std::uint32_t add_latency(std::uint32_t a, std::uint32_t b) noexcept {
    return b > kMaxLatency - a ? kMaxLatency : a + b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The context of the block `frames` later, on the block's own tempo and
// bar length: where the MIDI a node is sent that much early belongs. A loop
// end crossed on the way wraps it back by the loop's length.
ProcessContext context_ahead(const ProcessContext& context, std::uint32_t frames) noexcept {
    ProcessContext ahead = context;
    ahead.sample_position = saturating_add(context.sample_position, frames);
    // Without a musical position, a rate or a positive tempo only the sample position moves on.
    // The negated comparison also catches a NaN tempo.
    if (!ahead.musical || context.sample_rate == 0 || !(context.tempo_bpm > 0.0f)) return ahead;
    ProcessContext::Musical& musical = *ahead.musical;
    // At 48000 Hz and 120 BPM a quarter is 24000 samples, so 480 frames ahead is 0.02 quarters.
    const double samples_per_quarter = 60.0 * context.sample_rate / context.tempo_bpm;
    const double from = musical.quarters;
    musical.quarters += frames / samples_per_quarter;
    // Wraps only when the step itself crosses the loop end; a position already past it runs on. In
    // a loop from 4 to 8 at 24000 samples per quarter, 480 frames from 7.99 reach 8.01, which
    // becomes 4.01, and the sample position goes back by 96000.
    if (const auto& cycle = musical.cycle; cycle && cycle->active && from < cycle->end_quarters &&
                                           musical.quarters >= cycle->end_quarters) {
        const double length = cycle->end_quarters - cycle->start_quarters;
        musical.quarters -= length;
        const auto back = static_cast<std::uint64_t>(std::llround(length * samples_per_quarter));
        // The position is unsigned, so the step back is capped to stop at zero.
        ahead.sample_position -= std::min(back, ahead.sample_position);
    }
    // Bar length in quarters: 6/8 gives 3. A zero denominator is read as 1, and a zero numerator
    // gives no bar length and leaves the bar start alone.
    const double bar = 4.0 * musical.numerator / std::max<std::uint32_t>(musical.denominator, 1);
    if (bar > 0.0) {
        // Rounding down also works backwards after a loop wrap. In 4/4 with the bar start at 8 and
        // the position now at 4.01, the quotient is just above -1, floor gives -1 and the bar
        // start becomes 4.
        const double bars = std::floor((musical.quarters - musical.bar_start_quarters) / bar);
        musical.bar_start_quarters += bars * bar;
    }
    return ahead;
}

// An insert counts as taken unless the call failed or the event was dropped. Callers track a note
// only after this test, so the tables do not claim notes that never entered the block.
bool accepted(const std::expected<MidiInsertOutcome, audio_api::MidiEventBlockError>& outcome) noexcept {
    return outcome && outcome->kind != MidiInsertOutcome::Kind::Dropped;
}

// After a failed call nothing is known of what the instrument took: every
// note-on and pedal-down it was offered counts as held, nothing as released.
void count_conservatively(MidiNoteTable& owned, std::span<const TimedMidiEvent> events) noexcept {
    for (const TimedMidiEvent& event : events) {
        // Channels and keys are clamped to the last row or column, so odd event data cannot index
        // outside the table.
        const std::size_t channel = std::min<std::size_t>(event.channel, kMidiChannels - 1);
        if (event.is_note_on()) {
            std::uint16_t& count = owned.notes[channel][std::min<std::size_t>(event.data1, kMidiKeys - 1)];
            // Stops at the ceiling, since a count that wrapped to zero would make a held note look
            // released.
            if (count < kMaxNoteCount) ++count;
        } else if (event.kind == MidiEventKind::ControlChange && event.data1 == 64 && event.data2 >= 64) {
            // Controller 64 is the sustain pedal in MIDI, down from value 64 up. Pedal-up events
            // are passed over on purpose, because the instrument may not have received them.
            owned.sustain[channel] = true;
        }
    }
}

} // namespace

// A panic is known by its shape alone: a block of exactly kRenderBlockEvents events, each a
// note-off with zero velocity at frame 0. One event fewer, or one at another frame, makes it an
// ordinary block.
bool is_plugin_panic_block(const MidiEventBlock& block) noexcept {
    if (block.size() != kRenderBlockEvents) return false;
    return std::ranges::all_of(block.events(), [](const TimedMidiEvent& event) {
        return event.kind == MidiEventKind::NoteOff && event.data2 == 0 && event.frame_offset == 0;
    });
}

// Both scratch buffers hold two channels of max_frames, and this size is the limit render()
// checks. The latency is read once, so total_latency_samples() need not touch an instrument that
// may be lent out. Its initializer reads instrument_, which therefore has to be declared earlier
// in the class.
PluginInstrumentNode::PluginInstrumentNode(std::unique_ptr<PluginInstance> instrument, std::uint32_t max_frames,
                                           std::string debug_label)
    : instrument_(std::move(instrument)),
      instrument_latency_(instrument_ ? instrument_->descriptor().latency_samples : 0),
      max_frames_(max_frames),
      effect_chain_(plugin_api::new_plugin_effect_chain(max_frames)),
      midi_processors_(max_frames),
      live_block_(MidiEventBlock::with_capacity(kLiveBlockEvents)),
      render_block_(MidiEventBlock::with_capacity(kRenderBlockEvents)),
      input_scratch_(std::size_t{max_frames} * 2, 0.0f),
      output_scratch_(std::size_t{max_frames} * 2, 0.0f),
      debug_label_(std::move(debug_label)),
      panic_count_(plugin_api::make_panic_counter()) {
    if (!instrument_) core::fatal_invariant("an instrument node is built around an instrument");
}

// The atomic slot holds a bare owning pointer, so a block still waiting there has to be deleted by
// hand.
PluginInstrumentNode::~PluginInstrumentNode() {
    destroy_plugins();
    delete pending_block_.exchange(nullptr, std::memory_order_acq_rel);
}

// ---- MIDI input ----

MidiBlockBox PluginInstrumentNode::submit_midi_block(MidiBlockBox block) noexcept {
    // Whatever comes back belongs to the caller to dispose of, so no block is freed here: the
    // panic block itself, an emptied newcomer, or an older block that could not be merged. Null
    // means there is nothing to dispose of.
    if (!block) return nullptr;
    if (is_plugin_panic_block(*block)) {
        // Merged with a pending block it would lose its shape, and a block
        // merged into it would lose its notes to the full panic block.
        panic_pending_ = true;
        return block;
    }
    MidiBlockBox previous(pending_block_.exchange(block.release(), std::memory_order_acq_rel));
    if (!previous) return nullptr;
    // The newcomer is only borrowed through this pointer, so nothing may take or free the pending
    // block between this load and the exchange below.
    MidiEventBlock* incoming = pending_block_.load(std::memory_order_acquire);
    // The older block absorbs the newer one and returns to the slot. If the merge is refused, the
    // newcomer stays pending and the older block goes back to the caller.
    if (previous->try_merge_from_bounded(*incoming)) {
        // The merged block goes back; the emptied newcomer is retired.
        return MidiBlockBox(pending_block_.exchange(previous.release(), std::memory_order_acq_rel));
    }
    return previous;
}

MidiBlockBox PluginInstrumentNode::enqueue_live_midi_block(MidiBlockBox block) noexcept {
    // Events move into the node's own live block and the caller gets its box back, which keeps
    // deallocation out of this call. The merge result is not reported.
    if (block) (void)live_block_.try_merge_from_bounded(*block);
    return block;
}

// Only records which keys the schedule holds, one bit per channel and key: channel 2, key 60 is
// bit 2 * kMidiKeys + 60. The kind of event is not looked at. insert_settle_releases() compares
// the set with the sounding notes in a later render.
void PluginInstrumentNode::settle_scheduled_notes(const MidiEventBlock& held) noexcept {
    settle_held_.reset();
    for (const TimedMidiEvent& event : held.events()) {
        const std::size_t channel = std::min<std::size_t>(event.channel, kMidiChannels - 1);
        settle_held_.set(channel * kMidiKeys + std::min<std::size_t>(event.data1, kMidiKeys - 1));
    }
    settle_pending_ = true;
}

MidiBlockBox PluginInstrumentNode::take_pending_midi_block() noexcept {
    return MidiBlockBox(pending_block_.exchange(nullptr, std::memory_order_acq_rel));
}

// Moving the box out empties the parking slot, which is what allows render() to take the next
// pending block.
MidiBlockBox PluginInstrumentNode::take_consumed_block() noexcept { return std::move(consumed_block_); }

MidiBlockBox PluginInstrumentNode::take_reclaim_block() noexcept { return std::move(reclaim_block_); }

MidiBlockBox PluginInstrumentNode::restore_pending_midi_block(MidiBlockBox block) noexcept {
    // Succeeds only on an empty slot, so a block submitted in the meantime is not overwritten; the
    // refused one returns to the caller.
    MidiEventBlock* expected = nullptr;
    // The box keeps ownership until the exchange has succeeded, and lets go only afterwards.
    if (pending_block_.compare_exchange_strong(expected, block.get(), std::memory_order_acq_rel)) {
        (void)block.release();
        return nullptr;
    }
    return block;
}

// The assignment replaces what is parked, so the slot should have been emptied first.
void PluginInstrumentNode::restore_consumed_block(MidiBlockBox block) noexcept { consumed_block_ = std::move(block); }

void PluginInstrumentNode::restore_pending_reclaim_backlog(MidiBlockBox block) noexcept {
    reclaim_block_ = std::move(block);
}

// ---- Slots, bypass and latency ----

void PluginInstrumentNode::apply_reset_rule() noexcept {
    // Only asks for the releases; the next render that reaches the instrument sends them.
    // instrument_notes_ is left alone because the releases are worked out from it, while the two
    // input tables start afresh.
    release_pending_ = true;
    live_notes_.clear();
    scheduled_notes_.clear();
}

void PluginInstrumentNode::set_bypassed(bool bypassed) noexcept {
    const bool was = bypassed_.exchange(bypassed, std::memory_order_acq_rel);
    // Only the change from playing to bypassed counts, so setting the same state twice does not
    // reset twice. render_bypassed() then sends the owed releases.
    if (!was && bypassed) {
        apply_reset_rule();
        midi_processors_.request_reset();
    }
}

std::size_t PluginInstrumentNode::append_effect(std::unique_ptr<PluginInstance> instance) {
    return effect_chain_->append(std::move(instance));
}

PluginInstance* PluginInstrumentNode::effect_mut(std::size_t index) noexcept {
    return effect_chain_->slot_instance_mut(index);
}

bool PluginInstrumentNode::set_effect_bypassed(std::size_t index, bool bypassed) noexcept {
    return effect_chain_->set_bypassed(index, bypassed);
}

std::expected<std::size_t, std::unique_ptr<PluginInstance>>
PluginInstrumentNode::append_midi_processor(std::unique_ptr<PluginInstance> instance) noexcept {
    auto appended = midi_processors_.append(std::move(instance));
    // A refused instance travels back in the error and changes nothing in the MIDI path, so there
    // is nothing to release.
    if (appended) apply_reset_rule();
    return appended;
}

bool PluginInstrumentNode::append_missing_midi_processor(std::size_t index) noexcept {
    // A missing processor can only take the next free place, so the index the caller expects has
    // to match it.
    if (index != midi_processors_.slot_count()) return false;
    if (!midi_processors_.append_missing(0)) return false;
    apply_reset_rule();
    return true;
}

std::unique_ptr<PluginInstance> PluginInstrumentNode::remove_midi_processor(std::size_t index) noexcept {
    const std::size_t before = midi_processors_.slot_count();
    std::unique_ptr<PluginInstance> removed = midi_processors_.remove(index);
    // Compares the counts because a null return alone does not say whether a slot was removed.
    if (midi_processors_.slot_count() != before) apply_reset_rule();
    return removed;
}

bool PluginInstrumentNode::reorder_midi_processors(std::span<const std::uint8_t> permutation) noexcept {
    // Checked before the copy, which would otherwise run past the fixed array. The array serves to
    // widen the byte indices without allocating.
    if (permutation.size() > kMaxMidiProcessors) return false;
    std::array<std::size_t, kMaxMidiProcessors> indices{};
    std::ranges::copy(permutation, indices.begin());
    if (!midi_processors_.reorder(std::span<const std::size_t>(indices.data(), permutation.size()))) return false;
    apply_reset_rule();
    return true;
}

bool PluginInstrumentNode::set_midi_processor_bypassed(std::size_t index, bool bypassed) noexcept {
    if (!midi_processors_.set_bypassed(index, bypassed)) return false;
    apply_reset_rule();
    return true;
}

PluginInstance* PluginInstrumentNode::midi_processor_mut(std::size_t index) noexcept {
    if (index >= midi_processors_.slot_count()) return nullptr;
    MidiProcessorSlot* slot = midi_processors_.slot(index);
    // Slots in any other state give null, so a caller has to expect that even for a valid index.
    if (slot->state != MidiProcessorSlot::State::Occupied) return nullptr;
    return slot->instance.get();
}

// What render_with_context() looks ahead by. Processors that do not run add nothing: an instrument
// of 64 samples, one running processor of 32 and effects of 128 make 224. A bypassed node reports
// zero.
std::uint32_t PluginInstrumentNode::total_latency_samples() const noexcept {
    if (bypassed()) return 0;
    std::uint32_t total = instrument_latency_;
    for (std::size_t i = 0; i < midi_processors_.slot_count(); ++i) {
        const MidiProcessorSlot& slot = *midi_processors_.slot(i);
        if (slot.runs()) total = add_latency(total, slot.latency);
    }
    return add_latency(total, effect_chain_->total_latency_samples());
}

// Nothing is destroyed here: the old source, and a new one that finds no use, travel back for the
// caller to release.
RetiredInputSources PluginInstrumentNode::set_audio_input_source(GraphInput descriptor,
                                                                 AudioSourceUpdate update) noexcept {
    audio_input_ = std::move(descriptor);
    RetiredInputSources retired;
    // With no input described the current source goes whatever the update says, even on Keep, and
    // a replacement is handed back as refused.
    if (audio_input_.is_none()) {
        retired.previous = std::move(audio_input_source_);
        if (update.kind == AudioSourceUpdate::Kind::Replace) retired.refused = std::move(update.source);
        return retired;
    }
    switch (update.kind) {
    case AudioSourceUpdate::Kind::Keep: break;
    case AudioSourceUpdate::Kind::Replace:
        retired.previous = std::exchange(audio_input_source_, std::move(update.source));
        break;
    case AudioSourceUpdate::Kind::Clear: retired.previous = std::move(audio_input_source_); break;
    }
    return retired;
}

// ---- Control hand-over ----

std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal>
PluginInstrumentNode::detach_instrument_for_control(std::uint64_t token) noexcept {
    // One loan at a time: a second request is refused until the first is restored.
    if (!instrument_ || control_token_) return std::unexpected(ControlSlotRefusal::Busy);
    control_token_ = token;
    // Noted before the move, which leaves instrument_ null while ownership is away.
    lent_instrument_ = instrument_.get();
    return std::move(instrument_);
}

void PluginInstrumentNode::end_instrument_lend(std::uint64_t token) noexcept {
    // The token stays set, so the same borrower can still restore the instrument and new loans
    // remain refused. A different token changes nothing.
    if (control_token_ == token) lent_instrument_ = nullptr;
}

std::expected<void, ControlRestoreRefused>
PluginInstrumentNode::restore_instrument_from_control(std::uint64_t token,
                                                      std::unique_ptr<PluginInstance> instance) noexcept {
    // A refused instance comes back inside the error, so the caller still owns it.
    if (control_token_ != token || instrument_ || !instance) {
        return std::unexpected(ControlRestoreRefused{ControlSlotRefusal::Stale, std::move(instance)});
    }
    instrument_ = std::move(instance);
    lent_instrument_ = nullptr;
    control_token_.reset();
    return {};
}

std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal>
PluginInstrumentNode::detach_midi_processor_for_control(std::size_t index, std::uint64_t token) noexcept {
    // The processor plays on: what reaches the instrument does not change.
    return midi_processors_.lend_to_control(index, token);
}

void PluginInstrumentNode::end_midi_processor_lend(std::uint64_t token) noexcept {
    if (midi_processors_.end_lend(token)) apply_reset_rule();
}

std::expected<void, ControlRestoreRefused>
PluginInstrumentNode::restore_midi_processor_from_control(std::size_t index, std::uint64_t token,
                                                          std::unique_ptr<PluginInstance> instance) noexcept {
    // A processor lent whose lend was ended stopped playing: coming back changes what it passes on.
    const bool played_on = midi_processors_.plays_lent(token);
    // Whether the processor played on had to be read first, because the restore ends the loan.
    auto restored = midi_processors_.restore_from_control(index, token, std::move(instance));
    if (restored && !played_on) apply_reset_rule();
    return restored;
}

// ---- Teardown ----

void PluginInstrumentNode::destroy_plugins() {
    // Makes a second call harmless, as when the destructor follows an explicit teardown.
    if (plugins_destroyed_) return;
    if (instrument_) (void)instrument_->destroy(); // teardown goes on whatever the plug-in says
    midi_processors_.request_reset();
    for (std::size_t i = 0; i < midi_processors_.slot_count(); ++i) {
        MidiProcessorSlot& slot = *midi_processors_.slot(i);
        if (slot.state == MidiProcessorSlot::State::Empty || slot.destroyed) continue;
        if (slot.instance) (void)slot.instance->destroy();
        // Set even when the slot has no instance at hand, so a later pass skips it.
        slot.destroyed = true;
    }
    effect_chain_->destroy_all();
    plugins_destroyed_ = true;
}

// ---- Rendering ----

void PluginInstrumentNode::render_with_context(const ProcessContext& context, std::span<float> output) noexcept {
    // The node's MIDI comes its latency early; its plug-ins are told the
    // position of what they receive, not the block's.
    context_ = context_ahead(context, total_latency_samples());
    // The start stays the block's own, since it places the MIDI window and the side chain. With
    // 480 samples of latency, a block at 48000 tells its plug-ins 48480 when no loop end is
    // crossed.
    render(context.sample_position, context.sample_rate, output);
    context_.reset();
}

void PluginInstrumentNode::render_lead_in_with_context(const ProcessContext& context, std::span<float> output) noexcept {
    // No look-ahead here: the plug-ins are told the context exactly as given.
    context_ = context;
    render(context.sample_position, context.sample_rate, output);
    context_.reset();
}

std::optional<ProcessContext> PluginInstrumentNode::block_context(std::uint64_t start, std::uint32_t sample_rate,
                                                                  std::uint32_t frames) const noexcept {
    // A context left by the callers above wins. A plain render() has none, so one is built from
    // position, rate and frame count at a fixed 120 BPM; a zero rate yields nothing and the caller
    // gives up on the block.
    if (context_) return context_;
    if (sample_rate == 0) return std::nullopt;
    ProcessContext fallback;
    fallback.sample_position = start;
    fallback.sample_rate = sample_rate;
    fallback.frames = frames;
    fallback.tempo_bpm = 120.0f;
    fallback.playing = transport_playing_;
    return fallback;
}

void PluginInstrumentNode::render_side_chain(std::uint64_t start, std::uint32_t sample_rate,
                                             std::size_t samples) noexcept {
    // Cleared first, so that without a source the instrument hears silence and not the previous
    // block's samples.
    std::fill_n(input_scratch_.begin(), samples, 0.0f);
    if (audio_input_source_) audio_input_source_->render(start, sample_rate, std::span(input_scratch_.data(), samples));
}

bool PluginInstrumentNode::process_instrument(const ProcessContext& context, std::size_t samples,
                                              bool& called) noexcept {
    // Tells the two kinds of failure apart: false means the buffers or the block could not be
    // built, and only a failure after the call is added to panic_count_.
    called = false;
    const auto frames = static_cast<std::uint32_t>(samples / 2);
    const auto audio_in = InputAudioBuffer::create(std::span<const float>(input_scratch_.data(), samples), frames, 2);
    const auto audio_out = OutputAudioBuffer::create(std::span<float>(output_scratch_.data(), samples), frames, 2);
    if (!audio_in || !audio_out) return false;
    auto block = PluginProcessBlock::create(context, *audio_in, *audio_out, instrument_midi_in_.events(),
                                            instrument_midi_out_);
    if (!block) return false;
    called = true;
    try {
        return playing_instrument()->process_audio(*block).has_value();
    } catch (...) {
        // Plug-in code threw; it must not leave the audio thread's call.
        return false;
    }
}

void PluginInstrumentNode::render_bypassed(std::uint64_t start, std::uint32_t sample_rate,
                                           std::span<float> output) noexcept {
    const std::size_t samples = output.size();
    // The result is thrown away below, but the source is still rendered so that it keeps up with
    // the timeline.
    if (samples > 0 && samples <= input_scratch_.size()) render_side_chain(start, sample_rate, samples);
    const auto frames = static_cast<std::uint32_t>(samples / 2);
    // A bypassed instrument is called only while releases are owed; otherwise it rests.
    if (!release_pending_ || playing_instrument() == nullptr || samples == 0 || samples > input_scratch_.size() ||
        samples > output_scratch_.size() || frames == 0) {
        return;
    }
    const std::optional<ProcessContext> context = block_context(start, sample_rate, frames);
    if (!context) return;
    instrument_midi_in_.clear();
    (void)push_direct_instrument_releases(instrument_midi_in_, instrument_notes_);
    if (instrument_midi_in_.empty()) {
        release_pending_ = false;
        return;
    }
    std::fill_n(input_scratch_.begin(), samples, 0.0f);
    std::fill_n(output_scratch_.begin(), samples, 0.0f);
    if (playing_instrument() == nullptr) core::fatal_invariant("instrument presence checked before bypass release");
    bool called = false;
    if (process_instrument(*context, samples, called)) {
        update_instrument_ownership(instrument_notes_, instrument_midi_in_.events());
        // Releases that did not fit leave notes in the table, so the flag stays up and the next
        // block goes on. After a failed call it is not touched either, which brings a new attempt.
        release_pending_ = !instrument_notes_.empty();
    } else if (called) {
        panic_count_->fetch_add(1, std::memory_order_relaxed);
    }
    // A bypassed node's audio is discarded.
}

void PluginInstrumentNode::insert_panic_releases() noexcept {
    // Pedals first: a note released under a held pedal would keep sounding.
    // A pedal the user holds on the live input stays down, like the keys.
    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        if (!instrument_notes_.sustain[channel] || live_notes_.sustain[channel]) continue;
        const auto pedal_off = TimedMidiEvent::control_change(static_cast<std::uint8_t>(channel), 64, 0, 0);
        if (!accepted(render_block_.try_insert_sorted_bounded(pedal_off))) return;
    }
    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        for (std::size_t key = 0; key < kMidiKeys; ++key) {
            const std::uint16_t held = instrument_notes_.notes[channel][key];
            const std::uint16_t live = live_notes_.notes[channel][key];
            // Releases only what exceeds the user's own keys: 3 held with 1 live gives 2
            // note-offs. The comparison keeps the count from going below zero.
            for (std::uint16_t n = held > live ? held - live : 0; n > 0; --n) {
                const auto off = TimedMidiEvent::note_off(static_cast<std::uint8_t>(channel),
                                                          static_cast<std::uint8_t>(key), 0, 0);
                if (!accepted(render_block_.try_insert_sorted_bounded(off))) return;
            }
        }
    }
}

void PluginInstrumentNode::insert_settle_releases() noexcept {
    settle_pending_ = false;
    for (std::size_t channel = 0; channel < kMidiChannels; ++channel) {
        for (std::size_t key = 0; key < kMidiKeys; ++key) {
            const std::size_t bit = channel * kMidiKeys + key;
            std::uint16_t& sounding = scheduled_notes_.notes[channel][key];
            if (settle_held_.test(bit)) {
                // The schedule holds this key but no start was tracked for it. The mark lets
                // place_scheduled() swallow the note-off that is still to come.
                if (sounding == 0) unstarted_.set(bit);
                continue;
            }
            // The count falls only after its note-off was accepted, so a full block leaves the
            // remaining notes on record.
            for (; sounding > 0; --sounding) {
                const auto off = TimedMidiEvent::note_off(static_cast<std::uint8_t>(channel),
                                                          static_cast<std::uint8_t>(key), 0, 0);
                if (!accepted(render_block_.try_insert_sorted_bounded(off))) return;
            }
        }
    }
}

void PluginInstrumentNode::place_scheduled(const TimedMidiEvent& event) noexcept {
    if (event.is_note_on() || event.is_note_off()) {
        const std::size_t bit = std::min<std::size_t>(event.channel, kMidiChannels - 1) * kMidiKeys +
                                std::min<std::size_t>(event.data1, kMidiKeys - 1);
        const bool unstarted = unstarted_.test(bit);
        // The first note event on a key uses up the mark. A note-off is then dropped, since it
        // could cut the same key played live; a note-on goes through, and so does its own later
        // note-off.
        unstarted_.reset(bit);
        if (unstarted && event.is_note_off()) return;
    }
    if (accepted(render_block_.try_insert_sorted_bounded(event))) (void)scheduled_notes_.track(event);
}

void PluginInstrumentNode::park_consumed(MidiBlockBox block) noexcept {
    // Only reached with the parking slot empty: a block is taken only then.
    consumed_block_ = std::move(block);
}

void PluginInstrumentNode::render(std::uint64_t start, std::uint32_t sample_rate, std::span<float> output) noexcept {
    if (bypassed()) {
        render_bypassed(start, sample_rate, output);
        return;
    }
    const std::size_t samples = output.size();
    if (playing_instrument() == nullptr) {
        // Lent and not coming back: silent, but the side chain keeps moving.
        if (samples > 0 && samples <= input_scratch_.size()) render_side_chain(start, sample_rate, samples);
        return;
    }
    if (samples == 0 || samples > output_scratch_.size()) return;
    const auto frames = static_cast<std::uint32_t>(samples / 2);

    MidiBlockBox taken;
    // A block is taken only while the parking slot is empty, so there is a place to put it without
    // freeing memory here. Until take_consumed_block() is called, scheduled blocks simply wait.
    if (!consumed_block_) taken = take_pending_midi_block();

    std::fill_n(output_scratch_.begin(), samples, 0.0f);
    // Scheduled MIDI is addressed at the schedule position, which runs on
    // through loop wraps where the timeline position goes back.
    const std::uint64_t scheduled_start = saturating_add(start, schedule_offset_);
    const std::uint64_t window_end = saturating_add(scheduled_start, frames);
    render_block_.clear();
    // The window is at least one sample long, even for a block without frames.
    render_block_.set_window(scheduled_start, std::max<std::uint32_t>(frames, 1));

    const bool has_processors = midi_processors_.slot_count() > 0;
    // A block without frames leaves the panic for the next one.
    const bool panic = panic_pending_ && (has_processors || window_end > scheduled_start);
    if (panic) {
        panic_pending_ = false;
        if (has_processors) {
            // With processors the note-offs bypass the chain: releases_owed below pushes them
            // straight to the instrument. Without any they go through the render block, which
            // spares keys held live.
            midi_processors_.request_reset();
        } else {
            insert_panic_releases();
        }
        scheduled_notes_.clear();
    }
    // Has to follow the panic, which emptied scheduled_notes_: held keys then count as unstarted
    // and no second note-off is sent. It has to precede the taken block, whose new notes would
    // otherwise be released at once.
    if (settle_pending_) insert_settle_releases();
    if (taken) {
        for (const TimedMidiEvent& event : taken->events()) {
            const std::uint64_t at = saturating_add(taken->window_start(), event.frame_offset);
            // With a window from 1000 and 64 frames, an event at 990 is late and plays at frame 0,
            // one at 1010 plays at frame 10, and one at 1064 is left for a later block.
            if (at >= window_end) continue;
            TimedMidiEvent placed = event;
            placed.frame_offset = at <= scheduled_start ? 0 : static_cast<std::uint32_t>(at - scheduled_start);
            place_scheduled(placed);
        }
    }

    for (const TimedMidiEvent& event : live_block_.events()) {
        TimedMidiEvent placed = event;
        placed.frame_offset = 0;
        // live_notes_ serves insert_panic_releases(), which runs only without processors. With a
        // chain in between, the key played need not be the note the instrument receives.
        if (accepted(render_block_.try_insert_sorted_bounded(placed)) && !has_processors) (void)live_notes_.track(placed);
    }
    live_block_.clear();

    render_side_chain(start, sample_rate, samples);

    const std::optional<ProcessContext> context = block_context(start, sample_rate, frames);
    if (!context) {
        // Without a rate nothing can play: the block's MIDI is dropped, and the
        // block leaves through the parking slot rather than being freed here.
        if (taken) park_consumed(std::move(taken));
        return;
    }

    const bool releases_owed = release_pending_ || (panic && has_processors);
    const MidiChainOutput chain = midi_processors_.process_block(*context, render_block_.events());

    // Releases go in ahead of the chain's events, so a note starting in this block is not cut by a
    // release meant for an older one.
    instrument_midi_in_.clear();
    bool releases_pushed = false;
    bool releases_stored = true;
    if (releases_owed || chain.failed) {
        releases_pushed = true;
        releases_stored = push_direct_instrument_releases(instrument_midi_in_, instrument_notes_);
    }
    for (const TimedMidiEvent& event : chain.events) {
        if (instrument_midi_in_.try_push_in_order_reported(event).kind != MidiBufferOutcome::Kind::Stored) {
            midi_processors_.dropped_events()->fetch_add(1, std::memory_order_relaxed);
        }
    }

    if (playing_instrument() == nullptr) core::fatal_invariant("quiesced instrument returns before render processing");
    bool called = false;
    if (process_instrument(*context, samples, called)) {
        // Ownership follows what the instrument was really given, after the processors, and only
        // once the call succeeded.
        update_instrument_ownership(instrument_notes_, instrument_midi_in_.events());
        // If some releases did not fit, the flag stays up and the next block sends the rest.
        if (releases_pushed) release_pending_ = !releases_stored;
        effect_chain_->process_in_place_with_context(*context, {}, std::span(output_scratch_.data(), samples));
        // Added to the output, not written over it, so what other sources put there remains.
        for (std::size_t i = 0; i < samples; ++i) output[i] += output_scratch_[i];
    } else {
        if (called) panic_count_->fetch_add(1, std::memory_order_relaxed);
        // The output is left untouched by a failed block. Everything offered now counts as held,
        // and the flag makes the next block release it.
        count_conservatively(instrument_notes_, instrument_midi_in_.events());
        release_pending_ = true;
        live_notes_.clear();
        scheduled_notes_.clear(); // released with everything the instrument holds
    }

    if (!taken) return;
    // Keeps only what lies beyond this window: of events at 10 and 100 with 64 frames from 0, the
    // one at 100 goes back to the pending slot. The parking slot is still empty here, because a
    // block was taken only on that condition.
    taken->retain_at_or_after_absolute_sample(window_end);
    if (taken->empty()) {
        park_consumed(std::move(taken));
        return;
    }
    MidiBlockBox displaced(pending_block_.exchange(taken.release(), std::memory_order_acq_rel));
    if (displaced) park_consumed(std::move(displaced));
}

} // namespace daw::plugin_host
