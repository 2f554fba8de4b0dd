#pragma once
// The audio source that hosts one instrument plug-in: each block it gathers the
// scheduled and live MIDI, runs it through its MIDI-processor chain, feeds the
// instrument, runs the instrument's stereo output through its own insert chain
// and adds it to the mixer's block. It counts what the instrument holds, so any
// change of the MIDI path (bypass, chain edit, panic, failed call) releases it.
// Threads: built, destroyed and `destroy_plugins` on a control or the main
// thread; every other call on the audio thread, never allocating or freeing
// (retired objects are handed back to the caller). Plug-in failures are counted
// in `panic_count` and silence the node for that block; nothing is reported.

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_api/fixed_midi_event_buffer.hpp"
#include "daw/audio_api/midi_event_block.hpp"
#include "daw/audio_graph/render_plan.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/plugin_api/control_slot_refusal.hpp"
#include "daw/plugin_api/panic_counter.hpp"
#include "daw/plugin_api/plugin_effect_chain.hpp"
#include "daw/plugin_api/plugin_instance.hpp"
#include "daw/plugin_host/graveyard_item.hpp"
#include "daw/plugin_host/midi_note_table.hpp"
#include "daw/plugin_host/midi_processor_chain.hpp"

namespace daw::plugin_host {

using audio_api::AudioSource;
using audio_api::MidiEventBlock;
using audio_graph::GraphInput;
using mixer::AudioSourceUpdate;
using plugin_api::PanicCounterHandle;
using plugin_api::PluginEffectChainProcessor;

inline constexpr std::size_t kLiveBlockEvents = 128;
inline constexpr std::size_t kRenderBlockEvents = 2048;

// Sources a side-input change hands back for retirement: the one that was
// installed, and a carried one that was not installed.
struct RetiredInputSources {
    std::unique_ptr<AudioSource> previous;
    std::unique_ptr<AudioSource> refused;
};

class PluginInstrumentNode final : public AudioSource {
public:
    // Control thread: reserves all storage for blocks of up to `max_frames`.
    PluginInstrumentNode(std::unique_ptr<PluginInstance> instrument, std::uint32_t max_frames, std::string debug_label);
    PluginInstrumentNode(const PluginInstrumentNode&) = delete;
    PluginInstrumentNode& operator=(const PluginInstrumentNode&) = delete;
    // Destroys the plug-ins (if not done yet) and frees the pending block.
    ~PluginInstrumentNode() override;

    // ---- AudioSource (audio thread) ----
    void render(std::uint64_t start_sample, std::uint32_t sample_rate, std::span<float> output) noexcept override;
    // The plug-ins are told the context `total_latency_samples` ahead: the
    // scheduled MIDI of a block is sent that much early.
    void render_with_context(const ProcessContext& context, std::span<float> output) noexcept override;
    // A render that starts at the context's position and must hear its first
    // frame at once: the node is handed the MIDI of [position, position +
    // total latency) with no lead and told that position, before the first
    // block, so that its latent chain holds the start when the render begins.
    void render_lead_in_with_context(const ProcessContext& context, std::span<float> output) noexcept;
    [[nodiscard]] std::string_view debug_label() const noexcept override { return debug_label_; }
    [[nodiscard]] AudioSource* as_any_mut() noexcept override { return this; }
    // Control or main thread.
    void reclaim_on_control_thread() override { destroy_plugins(); }
    [[nodiscard]] bool needs_main_thread_reclaim() const noexcept override { return true; }

    // ---- MIDI input (audio thread; blocks come boxed, built on a control thread) ----
    // Queues a scheduled block, merging it into one already pending; returns the
    // block to retire, or null. A panic block (is_plugin_panic_block) is not
    // queued but remembered: the next block first releases what the instrument
    // holds, then plays whatever was submitted after the panic, so the blocks
    // sent right behind a panic (the notes after a seek) are not crowded out.
    MidiBlockBox submit_midi_block(MidiBlockBox block) noexcept;
    // Merges live-input MIDI (events that do not fit are lost); returns the
    // given block for retirement.
    MidiBlockBox enqueue_live_midi_block(MidiBlockBox block) noexcept;
    // After a new schedule took over (a project edit while playing): of the
    // scheduled notes the node has passed on, those not in `held` (note-ons
    // naming the keys whose note-offs the new schedule still brings) are
    // released at the start of the next block, and the first scheduled
    // note-off of a `held` key that is not sounding is dropped, so that no
    // note-off goes out for a note that never started.
    void settle_scheduled_notes(const MidiEventBlock& held) noexcept;
    MidiBlockBox take_pending_midi_block() noexcept;
    MidiBlockBox take_consumed_block() noexcept;
    MidiBlockBox take_reclaim_block() noexcept;
    // Null when put back; the block itself when the pending slot is occupied.
    MidiBlockBox restore_pending_midi_block(MidiBlockBox block) noexcept;
    // Put a block back into a parking slot the caller has just emptied.
    void restore_consumed_block(MidiBlockBox block) noexcept;
    void restore_pending_reclaim_backlog(MidiBlockBox block) noexcept;

    // ---- Slots, bypass and latency (audio thread, between blocks) ----
    void set_bypassed(bool bypassed) noexcept;
    [[nodiscard]] bool bypassed() const noexcept { return bypassed_.load(std::memory_order_acquire); }
    void set_transport_playing(bool playing) noexcept { transport_playing_ = playing; }
    // How far the schedule position, which scheduled MIDI blocks are addressed
    // at, runs ahead of the timeline position the next block renders at: the
    // loop passes played since the last jump (0 without a loop wrap).
    void set_schedule_offset(std::uint64_t offset) noexcept { schedule_offset_ = offset; }

    std::size_t append_effect(std::unique_ptr<PluginInstance> instance);
    [[nodiscard]] PluginInstance* effect_mut(std::size_t index) noexcept;
    bool set_effect_bypassed(std::size_t index, bool bypassed) noexcept;
    [[nodiscard]] PluginEffectChainProcessor& effect_chain() noexcept { return *effect_chain_; }

    std::expected<std::size_t, std::unique_ptr<PluginInstance>>
    append_midi_processor(std::unique_ptr<PluginInstance> instance) noexcept;
    // A placeholder for a processor that failed to load; only at index == count.
    bool append_missing_midi_processor(std::size_t index) noexcept;
    std::unique_ptr<PluginInstance> remove_midi_processor(std::size_t index) noexcept;
    bool reorder_midi_processors(std::span<const std::uint8_t> permutation) noexcept;
    bool set_midi_processor_bypassed(std::size_t index, bool bypassed) noexcept;
    [[nodiscard]] PluginInstance* midi_processor_mut(std::size_t index) noexcept;
    [[nodiscard]] std::size_t midi_processor_count() const noexcept { return midi_processors_.slot_count(); }
    [[nodiscard]] const MidiProcessorChain& midi_processors() const noexcept { return midi_processors_; }

    // The instrument, or null while it is lent.
    [[nodiscard]] PluginInstance* instrument_mut() noexcept { return instrument_.get(); }

    // 0 while bypassed; else instrument, running MIDI processors and insert
    // chain, saturating. Used by the offline mixdown; the source latency stays 0.
    [[nodiscard]] std::uint32_t total_latency_samples() const noexcept;

    // Side-chain input. Replacing a `Track` or `Return` descriptor frees its
    // old text here: the one deallocation this node makes between blocks.
    RetiredInputSources set_audio_input_source(GraphInput descriptor, AudioSourceUpdate update) noexcept;

    // ---- Control hand-over (audio thread, between blocks) ----
    // A lent instrument or MIDI processor plays on meanwhile.
    std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal>
    detach_instrument_for_control(std::uint64_t token) noexcept;
    std::expected<void, ControlRestoreRefused>
    restore_instrument_from_control(std::uint64_t token, std::unique_ptr<PluginInstance> instance) noexcept;
    // Stops playing an instrument lent under `token` that will not come back:
    // the node is silent then (its side chain still moves).
    void end_instrument_lend(std::uint64_t token) noexcept;
    std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal>
    detach_midi_processor_for_control(std::size_t index, std::uint64_t token) noexcept;
    std::expected<void, ControlRestoreRefused>
    restore_midi_processor_from_control(std::size_t index, std::uint64_t token,
                                        std::unique_ptr<PluginInstance> instance) noexcept;
    void end_midi_processor_lend(std::uint64_t token) noexcept;

    // ---- Teardown (control or main thread, never the audio thread) ----
    void destroy_plugins();

    // ---- Observation (any thread for the counters) ----
    [[nodiscard]] const PanicCounterHandle& panic_count() const noexcept { return panic_count_; }
    [[nodiscard]] const MidiNoteTable& instrument_notes() const noexcept { return instrument_notes_; }
    [[nodiscard]] bool release_pending() const noexcept { return release_pending_; }

private:
    void render_bypassed(std::uint64_t start, std::uint32_t sample_rate, std::span<float> output) noexcept;
    void render_side_chain(std::uint64_t start, std::uint32_t sample_rate, std::size_t samples) noexcept;
    [[nodiscard]] std::optional<ProcessContext> block_context(std::uint64_t start, std::uint32_t sample_rate,
                                                              std::uint32_t frames) const noexcept;
    // Calls the instrument with `instrument_midi_in_`; false when the block
    // could not be built, with `called` telling a failed call apart.
    bool process_instrument(const ProcessContext& context, std::size_t samples, bool& called) noexcept;
    void insert_panic_releases() noexcept;
    void insert_settle_releases() noexcept;
    // Places one event of a scheduled block, keeping the scheduled-note count.
    void place_scheduled(const audio_api::TimedMidiEvent& event) noexcept;
    void park_consumed(MidiBlockBox block) noexcept;
    void apply_reset_rule() noexcept;

    // The instrument the node plays: its own, or the one it lent.
    [[nodiscard]] PluginInstance* playing_instrument() const noexcept {
        return instrument_ ? instrument_.get() : lent_instrument_;
    }

    std::unique_ptr<PluginInstance> instrument_;
    PluginInstance* lent_instrument_ = nullptr; // while lent: the instrument, still played here
    std::optional<std::uint64_t> control_token_;
    std::uint32_t instrument_latency_ = 0;
    std::uint32_t max_frames_;
    std::unique_ptr<PluginEffectChainProcessor> effect_chain_;
    MidiProcessorChain midi_processors_;
    std::atomic<MidiEventBlock*> pending_block_{nullptr};
    MidiBlockBox consumed_block_;
    MidiBlockBox reclaim_block_;
    MidiEventBlock live_block_;
    MidiEventBlock render_block_;
    audio_api::FixedMidiEventBuffer instrument_midi_in_;
    audio_api::FixedMidiEventBuffer instrument_midi_out_;
    std::vector<float> input_scratch_;
    std::vector<float> output_scratch_;
    GraphInput audio_input_;
    std::unique_ptr<AudioSource> audio_input_source_;
    std::string debug_label_;
    std::optional<ProcessContext> context_;
    PanicCounterHandle panic_count_;
    MidiNoteTable instrument_notes_; // notes and pedals the instrument holds
    MidiNoteTable live_notes_;       // live-input notes passed on while no processor sits in between
    MidiNoteTable scheduled_notes_;  // scheduled notes passed on to the MIDI path and not yet released
    // Set by settle_scheduled_notes, applied by the next block.
    std::bitset<kMidiChannels * kMidiKeys> settle_held_;
    std::bitset<kMidiChannels * kMidiKeys> unstarted_; // keys whose next scheduled note-off is dropped
    bool settle_pending_ = false;
    bool release_pending_ = false;
    bool panic_pending_ = false; // a panic block arrived since the last block
    bool plugins_destroyed_ = false;
    bool transport_playing_ = false;
    std::uint64_t schedule_offset_ = 0;
    std::atomic<bool> bypassed_{false};
};

// Whether `block` is the panic block of the instrument scheduler: 2048
// note-offs with velocity 0, all at offset 0.
[[nodiscard]] bool is_plugin_panic_block(const MidiEventBlock& block) noexcept;

} // namespace daw::plugin_host
