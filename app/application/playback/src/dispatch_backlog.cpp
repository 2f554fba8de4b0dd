/*
 * Sends instrument MIDI blocks and automation to the engine and keeps what its command queue
 * refuses. While anything is kept, new work joins it instead of going out directly, so nothing
 * overtakes what waits. Blocks stay in order and are merged, superseded or dropped where that
 * loses no note end that is still needed; automation shrinks to the latest value per target. Each
 * flush retries the blocks from the oldest, stops at the first refusal, and turns to the values
 * only when no block is left.
 */
#include "korvanel/playback/dispatch_backlog.hpp"

#include "korvanel/playback/automation_commands.hpp"

#include "daw/scheduler/instrument_scheduler.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvanel::playback {

namespace {

using daw::audio_api::MidiEventBlock;
using daw::audio_api::TimedMidiEvent;
using daw::core::AudioSourceId;
using daw::engine::MasterCommand;

// Note-ons of `block` whose sample lies before `position`.
std::uint64_t note_ons_before(const MidiEventBlock& block, std::uint64_t position) {
    // With a window starting at 1000, a note-on at offset 20 is late for position 1021 but not for
    // 1020.
    return static_cast<std::uint64_t>(std::ranges::count_if(block.events(), [&](const TimedMidiEvent& event) {
        return event.is_note_on() && block.window_start() + event.frame_offset < position;
    }));
}

} // namespace

std::size_t
DispatchBacklog::TargetHash::operator()(const daw::scheduler::CompiledAutomationTarget& target) const noexcept {
    return std::visit(
        [&](const auto& t) {
            // The variant index keeps different kinds of target on the same source apart; a
            // plug-in parameter also mixes in its id and slot, as one source can have many of
            // them.
            std::size_t hash = std::hash<AudioSourceId>{}(t.source) * 3 + target.index();
            if constexpr (std::is_same_v<std::decay_t<decltype(t)>,
                                         daw::scheduler::automation_target::PluginParameter>) {
                hash = hash * 31 + t.parameter_id;
                hash = hash * 31 + static_cast<std::size_t>(t.slot.kind) * 256 + t.slot.index;
            }
            return hash;
        },
        target);
}

// Room for a full instrument block up front, so that the copy made at each send need not allocate.
DispatchBacklog::DispatchBacklog() { backup_.reserve(daw::scheduler::kInstrumentBlockCapacity); }

// The values and their index are emptied together, since value_slots_ holds positions in values_.
// The running total late_notes_ is kept.
void DispatchBacklog::clear() noexcept {
    blocks_.clear();
    values_.clear();
    value_slots_.clear();
    late_this_time_ = 0;
}

// Returns nothing when the engine took the block, else an equal block to keep. The original moves
// into the command and is not handed back by a refusal, so its events are copied beforehand and
// the block is rebuilt from them.
std::optional<MidiEventBlock> DispatchBacklog::try_send(PlaybackEngine& engine, AudioSourceId source,
                                                        MidiEventBlock&& block, Kind kind) {
    backup_.assign(block.events().begin(), block.events().end());
    // Read before the move below, which gives the block away. The capacity is restored too,
    // because keep_block merges later blocks into the spare room.
    const std::uint64_t window_start = block.window_start();
    const std::uint32_t frames = block.frame_count();
    const std::uint64_t epoch = block.midi_epoch();
    const std::size_t capacity = block.capacity();
    auto box = std::make_unique<MidiEventBlock>(std::move(block));
    MasterCommand command =
        kind == Kind::Scheduled  ? MasterCommand{MasterCommand::SubmitInstrumentMidiBlock{source, std::move(box)}}
        : kind == Kind::Live     ? MasterCommand{MasterCommand::EnqueueLiveMidiBlock{source, std::move(box)}}
        : kind == Kind::Settling ? MasterCommand{MasterCommand::SettleInstrumentNotes{source, std::move(box)}}
                                 : MasterCommand{MasterCommand::ReplaceInstrumentMidiBlock{source, std::move(box)}};
    if (engine.send(std::move(command))) return std::nullopt;
    MidiEventBlock back = MidiEventBlock::with_capacity(capacity);
    back.set_window(window_start, frames);
    back.set_midi_epoch(epoch);
    for (const TimedMidiEvent& event : backup_) back.push_in_order(event);
    return back;
}

// Adds a block behind those waiting, first reducing what the node has kept: a replacing block
// takes the place of its pending ones, a scheduled or live block is merged into the last of its
// slot if it fits, and a settling block is appended as it is.
void DispatchBacklog::keep_block(AudioSourceId source, MidiEventBlock&& block, Kind kind) {
    if (kind == Kind::Replacing) {
        // It supersedes the node's pending blocks kept before it, all but
        // their note-offs: a note that sounded must still end.
        const auto superseded = [&](const KeptBlock& kept) {
            return kept.source == source && (kept.kind == Kind::Scheduled || kept.kind == Kind::Replacing);
        };
        std::vector<TimedMidiEvent> ends;
        for (const KeptBlock& kept : blocks_) {
            if (!superseded(kept)) continue;
            for (TimedMidiEvent event : kept.block->events()) {
                if (!event.is_note_off()) continue;
                // The old offset belonged to another window. At frame 0 the rescued note-offs come
                // before the new block's own events, so a key that the new block strikes again is
                // not cut off by them.
                event.frame_offset = 0;
                ends.push_back(event);
            }
        }
        std::erase_if(blocks_, superseded);
        if (!ends.empty()) {
            // Keeps the room of the block it stands for: later blocks merge into it.
            MidiEventBlock replacing = MidiEventBlock::with_capacity(std::max(block.capacity(), ends.size() + block.size()));
            replacing.set_window(block.window_start(), block.frame_count());
            replacing.set_midi_epoch(block.midi_epoch());
            for (const TimedMidiEvent& event : ends) replacing.push_in_order(event);
            for (const TimedMidiEvent& event : block.events()) replacing.push_in_order(event);
            block = std::move(replacing);
        }
    } else if (kind != Kind::Settling) {
        // The last block kept for the same slot of the node: its pending
        // block (a scheduled, replacing or panic block) or its live input.
        const auto same_slot = [&](const KeptBlock& kept) {
            return kept.source == source && kept.kind != Kind::Settling &&
                   (kind == Kind::Live) == (kept.kind == Kind::Live);
        };
        const auto last = std::ranges::find_if(blocks_.rbegin(), blocks_.rend(), same_slot);
        // Merged only where nothing can be crowded out and no epoch hides
        // another (an older one is dropped); a panic stays whole.
        if (last != blocks_.rend() && last->kind != Kind::Panic &&
            last->block->midi_epoch() == block.midi_epoch() &&
            last->block->size() + block.size() <= last->block->capacity() &&
            last->block->try_merge_from_bounded(block)) {
            return;
        }
    }
    blocks_.push_back({source, kind, std::move(block)});
}

// Drops everything waiting for the node except live input. The entry has no block: flush builds
// one for the position and epoch of that moment, so a long wait cannot make it stale.
void DispatchBacklog::keep_panic(AudioSourceId source) {
    std::erase_if(blocks_, [&](const KeptBlock& kept) { return kept.source == source && kept.kind != Kind::Live; });
    blocks_.push_back({source, Kind::Panic, std::nullopt});
}

void DispatchBacklog::keep_value(const daw::scheduler::CompiledAutomationTarget& target, float value) {
    // A new target gets the next free index; a known one keeps its place and only its value
    // changes.
    const auto [slot, added] = value_slots_.try_emplace(target, values_.size());
    if (added) {
        values_.push_back({target, value});
    } else {
        values_[slot->second].value = value;
    }
}

// Panic has no role of its own and enters the backlog only through keep_panic.
DispatchBacklog::Kind DispatchBacklog::kind_of(InstrumentBlockRole role) noexcept {
    return role == InstrumentBlockRole::Scheduled   ? Kind::Scheduled
           : role == InstrumentBlockRole::Replacing ? Kind::Replacing
           : role == InstrumentBlockRole::Settling  ? Kind::Settling
                                                    : Kind::Live;
}

// Never tries the engine, even when nothing is waiting, so the block goes out with the next flush
// in its turn.
void DispatchBacklog::send_at_next_flush(AudioSourceId source, MidiEventBlock block, InstrumentBlockRole role) {
    keep_block(source, std::move(block), kind_of(role));
}

void DispatchBacklog::send_block(PlaybackEngine& engine, AudioSourceId source, MidiEventBlock block,
                                 InstrumentBlockRole role) {
    const Kind kind = kind_of(role);
    if (empty()) {
        // On a refusal the rebuilt block comes back and is kept, so the caller need not send it
        // again.
        std::optional<MidiEventBlock> refused = try_send(engine, source, std::move(block), kind);
        if (!refused) return;
        block = std::move(*refused);
    }
    keep_block(source, std::move(block), kind);
}

void DispatchBacklog::send_panic(PlaybackEngine& engine, AudioSourceId source, MidiEventBlock panic) {
    if (empty()) {
        auto box = std::make_unique<MidiEventBlock>(std::move(panic));
        // A refused panic block needs no copy, since flush builds a fresh one.
        if (engine.send(MasterCommand::ReplaceInstrumentMidiBlock{source, std::move(box)})) return;
    }
    keep_panic(source);
}

// Sends all the changes as one command, each with its sample. If that is refused, or other work is
// waiting, only the last value per target is kept and the sample times are given up: 0.2 at sample
// 100 and 0.5 at sample 300 for one target leave just 0.5.
void DispatchBacklog::send_automation(
    PlaybackEngine& engine, std::span<const daw::scheduler::CompiledAutomationTarget> targets,
    std::span<const daw::scheduler::ScheduledEvent<daw::scheduler::CompiledAutomationEvent>> items) {
    if (items.empty()) return;
    if (empty()) {
        MasterCommand::ScheduleAutomation schedule;
        schedule.changes.reserve(items.size());
        for (const auto& item : items) {
            schedule.changes.push_back(
                {item.sample, automation_change(targets[item.payload.target], item.payload.value)});
        }
        if (engine.send(std::move(schedule))) return;
    }
    for (const auto& item : items) keep_value(targets[item.payload.target], item.payload.value);
}

void DispatchBacklog::flush(PlaybackEngine& engine, std::uint64_t midi_epoch, std::uint64_t position,
                            std::uint32_t frames) {
    std::size_t done = 0;
    // `done` counts the entries finished with, whether sent or dropped. A refusal breaks out, so
    // later blocks cannot pass the refused one.
    for (; done < blocks_.size(); ++done) {
        KeptBlock& kept = blocks_[done];
        if (kept.kind == Kind::Panic) {
            auto box = std::make_unique<MidiEventBlock>(
                daw::scheduler::build_plugin_panic_block(position, frames, midi_epoch));
            if (!engine.send(MasterCommand::ReplaceInstrumentMidiBlock{kept.source, std::move(box)})) break;
            continue;
        }
        // Scheduled and settling blocks from an older epoch belong to a project revision since
        // replaced and are dropped. Replacing and live blocks still go out, whatever their epoch.
        if ((kept.kind == Kind::Scheduled || kept.kind == Kind::Settling) && kept.block->midi_epoch() < midi_epoch) {
            continue;
        }
        // A settling block's note-ons only name keys.
        const std::uint64_t late = kept.kind == Kind::Settling ? 0 : note_ons_before(*kept.block, position);
        std::optional<MidiEventBlock> refused = try_send(engine, kept.source, std::move(*kept.block), kept.kind);
        if (refused) {
            // The entry's block was moved out for the attempt; the rebuilt one must go back, or
            // the next flush would find an empty block here.
            kept.block = std::move(*refused);
            break;
        }
        late_notes_ += late;
        late_this_time_ += late;
    }
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(done));
    if (blocks_.empty()) flush_values(engine);
    // Reported once, when the backlog has drained, with the sum over all flushes it took.
    if (empty() && late_this_time_ > 0) {
        std::fprintf(stderr, "[playback] audio command queue full: %llu instrument notes played late\n",
                     static_cast<unsigned long long>(late_this_time_));
        late_this_time_ = 0;
    }
}

void DispatchBacklog::flush_values(PlaybackEngine& engine) {
    if (values_.empty()) return;
    std::size_t done = 0;
    // Late already: each value goes out at the start of the next block.
    while (done < values_.size() && engine.send(automation_command(values_[done].target, values_[done].value, 0))) {
        ++done;
    }
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(done));
    value_slots_.clear();
    // Erasing the sent values shifts the rest, so the index is built anew: after two of five have
    // gone, the value at position 2 stands at 0.
    for (std::size_t i = 0; i < values_.size(); ++i) value_slots_.emplace(values_[i].target, i);
}

} // namespace korvanel::playback
