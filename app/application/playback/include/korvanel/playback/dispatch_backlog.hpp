#pragma once
// What the audio engine's command ring refused of the instrument MIDI blocks
// and automation values the playback session sends, kept on the engine worker
// and sent first by the next dispatch, so that nothing due is lost when one
// dispatch is larger than the ring's free room. Once anything is kept, what
// follows is kept behind it without a send, so every node and lane keeps its
// order. What is kept for a node follows what its audio thread does with a
// pending block: a scheduled block merges into the one kept for the node, a
// replacing block supersedes the ones kept before it (taking over their
// note-offs, so that no note is left hanging), a panic supersedes everything
// kept for the node and is built afresh when it goes out; live input keeps its
// own order, and a settling block stays whole in its place. Automation goes as one command per window, each change at its
// sample; of what cannot go only each lane's last value is kept, and it goes
// out at the start of the next block. Events that reach the engine after
// their sample play at the start of the next block; their note-ons are
// counted, and once all that was kept has gone out one line on standard error
// says how many played late. Engine worker thread only, with the engine slot
// held; nothing fails.

#include "korvanel/playback/playback_engine.hpp"

#include "daw/audio_api/midi_event_block.hpp"
#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/core/source_id.hpp"
#include "daw/scheduler/automation_event.hpp"
#include "daw/scheduler/schedule_contract.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace korvanel::playback {

// How a block reaches its instrument node.
enum class InstrumentBlockRole : std::uint8_t {
    Scheduled, // merged into the node's pending block (SubmitInstrumentMidiBlock)
    Replacing, // in place of the node's pending block (ReplaceInstrumentMidiBlock)
    Live,      // merged into the node's live input (EnqueueLiveMidiBlock)
    Settling,  // the keys a new schedule still ends, never merged (SettleInstrumentNotes)
};

class DispatchBacklog {
public:
    DispatchBacklog();

    // Sends what earlier dispatches kept, oldest first, until the ring refuses.
    // `position` is the engine's sample now: a kept panic is built for
    // [position, position + frames) at `midi_epoch`, and scheduled blocks of an
    // older epoch are dropped, as the audio thread would drop them.
    void flush(PlaybackEngine& engine, std::uint64_t midi_epoch, std::uint64_t position, std::uint32_t frames);

    void send_block(PlaybackEngine& engine, daw::core::AudioSourceId source, daw::audio_api::MidiEventBlock block,
                    InstrumentBlockRole role);
    // Keeps the block for the next flush without sending it now, so that it
    // reaches the engine after what the worker sends ahead of that flush (the
    // transport intents of the same batch, such as a new MIDI epoch).
    void send_at_next_flush(daw::core::AudioSourceId source, daw::audio_api::MidiEventBlock block,
                            InstrumentBlockRole role);
    // `panic` is a block of daw::scheduler::build_plugin_panic_block.
    void send_panic(PlaybackEngine& engine, daw::core::AudioSourceId source, daw::audio_api::MidiEventBlock panic);
    // `items` of a schedule over `targets`, as one ScheduleAutomation command.
    void send_automation(
        PlaybackEngine& engine, std::span<const daw::scheduler::CompiledAutomationTarget> targets,
        std::span<const daw::scheduler::ScheduledEvent<daw::scheduler::CompiledAutomationEvent>> items);

    // Forgets everything kept: a new engine has none of the old one's nodes.
    void clear() noexcept;

    [[nodiscard]] bool empty() const noexcept { return blocks_.empty() && values_.empty(); }
    [[nodiscard]] std::size_t kept_blocks() const noexcept { return blocks_.size(); }
    [[nodiscard]] std::size_t kept_values() const noexcept { return values_.size(); }
    // Note-ons that reached the engine after their sample, since construction.
    [[nodiscard]] std::uint64_t late_notes() const noexcept { return late_notes_; }

private:
    enum class Kind : std::uint8_t { Scheduled, Replacing, Live, Settling, Panic };
    struct KeptBlock {
        daw::core::AudioSourceId source;
        Kind kind = Kind::Scheduled;
        std::optional<daw::audio_api::MidiEventBlock> block; // none for a panic
    };
    struct KeptValue {
        daw::scheduler::CompiledAutomationTarget target;
        float value = 0.0F;
    };
    struct TargetHash {
        std::size_t operator()(const daw::scheduler::CompiledAutomationTarget& target) const noexcept;
    };

    static Kind kind_of(InstrumentBlockRole role) noexcept;
    // The block is sent; a refused one comes back, rebuilt from the copy of
    // its events taken before the send (the engine frees what it refuses).
    std::optional<daw::audio_api::MidiEventBlock> try_send(PlaybackEngine& engine, daw::core::AudioSourceId source,
                                                           daw::audio_api::MidiEventBlock&& block, Kind kind);
    void keep_block(daw::core::AudioSourceId source, daw::audio_api::MidiEventBlock&& block, Kind kind);
    void keep_panic(daw::core::AudioSourceId source);
    void keep_value(const daw::scheduler::CompiledAutomationTarget& target, float value);
    void flush_values(PlaybackEngine& engine);

    std::vector<KeptBlock> blocks_;
    std::vector<KeptValue> values_;
    std::unordered_map<daw::scheduler::CompiledAutomationTarget, std::size_t, TargetHash> value_slots_;
    std::vector<daw::audio_api::TimedMidiEvent> backup_; // reserved once
    std::uint64_t late_notes_ = 0;
    std::uint64_t late_this_time_ = 0; // since the backlog was last empty
};

} // namespace korvanel::playback
