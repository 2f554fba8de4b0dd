/*
 * Turns compiled MIDI and live events into blocks addressed to instrument nodes, and hands them to
 * the dispatch backlog, which gets them to the engine. A rebuild replaces the track-to-source map
 * and the scheduler's events together, and the later calls walk that same map. Around a rebuild
 * the order matters: the sounding keys are collected before it, and settling runs after it with
 * those keys. Scheduled and panic dispatch share one scratch list, which is emptied before and
 * after use.
 */
#include "korvanel/playback/instrument_playback_runtime.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace korvanel::playback {

namespace {

using daw::audio_api::MidiEventBlock;
using daw::audio_api::TimedMidiEvent;

constexpr std::uint64_t kLastSample = std::numeric_limits<std::uint64_t>::max();

// A window of `frames` that fits below the end of the sample range: a
// transport parked at the very end still gets one.
std::uint64_t window_start_below_end(std::uint64_t start, std::uint32_t frames) noexcept {
    // With 512 frames, a start at the last sample moves back by 512, so that start plus frames
    // does not overflow.
    return std::min(start, kLastSample - frames);
}

} // namespace

// The scratch list gets its capacity once and is then reused by the dispatch calls.
InstrumentPlaybackRuntime::InstrumentPlaybackRuntime() : scheduled_(kScheduledInstrumentBlocks) {}

// Copies the sources and leaves the snapshot usable by the caller.
void InstrumentPlaybackRuntime::rebuild_from_snapshot(const CompiledRuntimeSnapshot& snapshot, double beat,
                                                      RebuildCursors cursors, std::uint64_t schedule_offset) {
    instrument_sources_ = snapshot.instrument_sources;
    scheduler_.rebuild_from_compiled(snapshot.midi_events, snapshot.tempo_map, snapshot.sample_rate, beat, cursors,
                                     schedule_offset);
}

void InstrumentPlaybackRuntime::rebuild_from_snapshot(CompiledRuntimeSnapshot&& snapshot, double beat,
                                                      RebuildCursors cursors, std::uint64_t schedule_offset) {
    instrument_sources_ = std::move(snapshot.instrument_sources);
    // Only the sources and the events are moved out; the tempo map and the sample rate are still
    // read from the snapshot here.
    scheduler_.rebuild_from_compiled(std::move(snapshot.midi_events), snapshot.tempo_map, snapshot.sample_rate, beat,
                                     cursors, schedule_offset);
}

void InstrumentPlaybackRuntime::dispatch_midi(PlaybackEngine& engine, DispatchBacklog& backlog, std::uint64_t midi_epoch,
                                              const daw::scheduler::DelayCompensationSource& delay_source,
                                              const std::optional<daw::transport::LoopSamples>& loop,
                                              std::uint64_t start, std::uint32_t frames) {
    scheduled_.clear();
    daw::scheduler::schedule_instrument_midi_blocks_into(start, frames, instrument_sources_, scheduler_, midi_epoch,
                                                         delay_source, loop, scheduled_);
    for (auto& item : scheduled_.items()) {
        // The block is moved out, so each item is spent after this and the list is cleared below.
        backlog.send_block(engine, item.payload.source, std::move(item.payload.block), InstrumentBlockRole::Scheduled);
    }
    scheduled_.clear();
}

void InstrumentPlaybackRuntime::dispatch_plugin_panic(PlaybackEngine& engine, DispatchBacklog& backlog,
                                                      std::uint64_t midi_epoch, std::uint64_t start,
                                                      std::uint32_t frames) {
    scheduled_.clear();
    daw::scheduler::schedule_plugin_panic_blocks_into(start, frames, instrument_sources_, midi_epoch, scheduled_);
    for (auto& item : scheduled_.items()) backlog.send_panic(engine, item.payload.source, std::move(item.payload.block));
    scheduled_.clear();
}

// Takes a copy of the key sets, which a later rebuild of the scheduler cannot change. Tracks for
// which the scheduler has no key set are left out, so a lookup must expect a missing track.
InstrumentPlaybackRuntime::SoundingKeys InstrumentPlaybackRuntime::sounding_keys() const {
    SoundingKeys sounding;
    for (const auto& [track_id, source] : instrument_sources_) {
        if (const daw::scheduler::ChannelKeySet* keys = scheduler_.sounding_keys(track_id)) sounding.emplace(track_id, *keys);
    }
    return sounding;
}

// Call it after the rebuild, with the keys collected before it: the map walked here and the held
// keys asked of the scheduler must be those of the new snapshot.
void InstrumentPlaybackRuntime::settle_after_rebuild(const SoundingKeys& before, DispatchBacklog& backlog,
                                                     std::uint64_t midi_epoch, std::uint64_t sample) {
    for (const auto& [track_id, source] : instrument_sources_) {
        const std::vector<daw::scheduler::ChannelKey> held = scheduler_.keys_held_across(track_id, sample).sorted();
        // One note-on per held key, so this capacity is exact. With no held keys the block is
        // still sent, empty.
        MidiEventBlock block = MidiEventBlock::with_capacity(held.size());
        // A one-frame window at the sample, moved back by one if the sample is the very last.
        block.set_window(window_start_below_end(sample, 1), 1);
        block.set_midi_epoch(midi_epoch);
        for (const daw::scheduler::ChannelKey key : held) block.push_in_order(TimedMidiEvent::note_on(key.channel, key.key, 1, 0));
        backlog.send_at_next_flush(source, std::move(block), InstrumentBlockRole::Settling);
        // A track that had no sounding keys before the rebuild has nothing to carry over.
        if (const auto was = before.find(track_id); was != before.end()) {
            scheduler_.keep_sounding_held_across(track_id, was->second, sample);
        }
    }
}

void InstrumentPlaybackRuntime::dispatch_live_midi(PlaybackEngine& engine, DispatchBacklog& backlog,
                                                   std::uint64_t midi_epoch,
                                                   std::span<const LiveInstrumentEvent> events, std::uint64_t start,
                                                   std::uint32_t frames) {
    // At least one frame, since with zero the subtraction below would wrap to 4294967295 and no
    // offset would be limited.
    frames = std::max<std::uint32_t>(frames, 1);
    for (const LiveInstrumentEvent& live : events) {
        MidiEventBlock block = MidiEventBlock::with_capacity(kLiveMidiBlockCapacity);
        block.set_window(window_start_below_end(start, frames), frames);
        block.set_midi_epoch(midi_epoch);
        TimedMidiEvent event = live.event;
        // Keeps the event inside the window: with 256 frames an offset of 300 becomes 255.
        event.frame_offset = std::min(event.frame_offset, frames - 1);
        block.push_in_order(event);
        backlog.send_block(engine, live.source, std::move(block), InstrumentBlockRole::Live);
    }
}

} // namespace korvanel::playback
