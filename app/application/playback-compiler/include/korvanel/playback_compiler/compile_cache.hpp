#pragma once
// What one compile leaves for the next, so that a compile costs what changed:
// each track's events (at samples, and its messages for the hardware-MIDI
// sequencer) keyed by everything they are compiled from (the track's content
// and its "midiCc" automation clips), and each automation clip's values keyed
// by the clip and its step rule; all of them at one tempo map and sample rate. A compile finds what it
// can, compiles the rest, and leaves behind only what it used, so the cache
// holds one project's results at most. What a compile produces never depends
// on what the cache holds. One compile at a time on the thread that owns it
// (the engine worker); allocation failures end the process as any compile's do.

#include "daw/scheduler/automation_event.hpp"
#include "daw/scheduler/instrument_scheduler.hpp"
#include "daw/transport/tempo_map.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace korvanel::playback {

// A message for the sequencer, before it is given its port's index.
struct SequencerMessage {
    double beat = 0.0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t byte_count = 3;
};

// One selected track's compiled events.
struct CompiledTrackPart {
    std::vector<daw::scheduler::PositionedMidiEvent> events; // sorted by sample
    std::vector<SequencerMessage> messages;                  // a MIDI track's, sorted by beat
};

// One automation clip's values in the order they play.
struct CompiledClipValue {
    std::uint64_t sample = 0;
    float value = 0.0F;
};

// A 128-bit key built from content hashes.
struct CompileKey {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const CompileKey&, const CompileKey&) = default;
};

class CompileCache {
public:
    // Starts a compile at this tempo map and rate: results of another are dropped.
    void begin(const daw::transport::TempoMap& tempo_map, std::uint32_t sample_rate);
    // Drops whatever this compile did not use.
    void end();

    // The part stored under `key`, marked as used; null when there is none.
    [[nodiscard]] const CompiledTrackPart* find_track(const CompileKey& key);
    const CompiledTrackPart& store_track(const CompileKey& key, CompiledTrackPart part);
    [[nodiscard]] const std::vector<CompiledClipValue>* find_clip(const CompileKey& key);
    const std::vector<CompiledClipValue>& store_clip(const CompileKey& key, std::vector<CompiledClipValue> values);

    [[nodiscard]] std::size_t track_count() const noexcept { return tracks_.size(); }
    [[nodiscard]] std::size_t clip_count() const noexcept { return clips_.size(); }

private:
    struct KeyHash {
        std::size_t operator()(const CompileKey& key) const noexcept { return static_cast<std::size_t>(key.low); }
    };
    template <typename Value>
    struct Entry {
        Value value;
        std::uint64_t used = 0; // the compile that last used it
    };
    template <typename Value>
    using Table = std::unordered_map<CompileKey, Entry<Value>, KeyHash>;

    std::vector<daw::transport::TempoPoint> tempo_points_;
    std::vector<double> tempo_seconds_;
    std::uint32_t sample_rate_ = 0;
    std::uint64_t compile_ = 0;
    Table<CompiledTrackPart> tracks_;
    Table<std::vector<CompiledClipValue>> clips_;
};

} // namespace korvanel::playback
