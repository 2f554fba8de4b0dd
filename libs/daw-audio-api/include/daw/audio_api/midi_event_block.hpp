#pragma once
// The MIDI events one instrument receives for a window of samples, in frame
// order, with the window's absolute start, its length and the producer's MIDI
// epoch. Blocks are made and filled on a control thread (`from_events`,
// `set_window` and `push_in_order` stop the process on invalid input: that is
// a broken caller invariant), then owned by the audio thread, whose bounded
// operations never allocate: they report errors as values and, when the block
// is full, evict less important events to keep those that end notes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "daw/audio_api/timed_midi_event.hpp"

namespace daw::audio_api {

namespace midi_block_error {
struct ZeroFrameCount {
    friend constexpr bool operator==(const ZeroFrameCount&, const ZeroFrameCount&) = default;
};
struct WindowEndOverflow {
    friend constexpr bool operator==(const WindowEndOverflow&, const WindowEndOverflow&) = default;
};
struct EventOutsideWindow {
    std::uint32_t frame_offset = 0;
    std::uint32_t frame_count = 0;
    friend constexpr bool operator==(const EventOutsideWindow&, const EventOutsideWindow&) = default;
};
struct EventOrder {
    std::uint32_t previous = 0;
    std::uint32_t incoming = 0;
    friend constexpr bool operator==(const EventOrder&, const EventOrder&) = default;
};
struct EventOffsetOverflow {
    friend constexpr bool operator==(const EventOffsetOverflow&, const EventOffsetOverflow&) = default;
};
struct MergedWindowTooLarge {
    friend constexpr bool operator==(const MergedWindowTooLarge&, const MergedWindowTooLarge&) = default;
};
} // namespace midi_block_error

struct MidiEventBlockError {
    std::variant<midi_block_error::ZeroFrameCount, midi_block_error::WindowEndOverflow,
                 midi_block_error::EventOutsideWindow, midi_block_error::EventOrder,
                 midi_block_error::EventOffsetOverflow, midi_block_error::MergedWindowTooLarge>
        value;

    friend bool operator==(const MidiEventBlockError&, const MidiEventBlockError&) = default;

    // The variant name, then for variants with fields a blank and the fields in
    // braces: "EventOutsideWindow {frame_offset: 5, frame_count: 5}".
    [[nodiscard]] std::string display() const;
};

// The outcome of a bounded insert: stored, stored after evicting `event`, or
// not stored (`event` is the incoming one).
struct MidiInsertOutcome {
    enum class Kind : std::uint8_t { Inserted, Evicted, Dropped };
    Kind kind = Kind::Inserted;
    TimedMidiEvent event{};

    friend constexpr bool operator==(const MidiInsertOutcome&, const MidiInsertOutcome&) = default;
};

struct MidiMergeReport {
    std::size_t inserted = 0;
    std::size_t evicted = 0;
    std::size_t dropped = 0;

    friend constexpr bool operator==(const MidiMergeReport&, const MidiMergeReport&) = default;
};

class MidiEventBlock {
public:
    // An empty block with room for `capacity` events: window start 0, one frame, epoch 0.
    [[nodiscard]] static MidiEventBlock with_capacity(std::size_t capacity);
    // The block's bound is the capacity `events` brings with it.
    [[nodiscard]] static MidiEventBlock from_events(std::uint64_t window_start, std::uint32_t frame_count,
                                                    std::vector<TimedMidiEvent> events,
                                                    std::uint64_t midi_epoch);

    // Replaces the window after checking the stored events against it.
    void set_window(std::uint64_t window_start, std::uint32_t frame_count);
    void set_midi_epoch(std::uint64_t epoch) noexcept { midi_epoch_ = epoch; }
    // Appends an event in frame order; may grow the list (control thread only).
    void push_in_order(const TimedMidiEvent& event);

    // --- Bounded operations: never allocate, never stop (audio thread). ---

    // Inserts after every stored event at or before the event's offset.
    std::expected<MidiInsertOutcome, MidiEventBlockError> try_insert_sorted_bounded(
        const TimedMidiEvent& event) noexcept;
    // Moves every event of `other` (a different block) into this one over the
    // union of both windows; on error neither block changes.
    std::expected<MidiMergeReport, MidiEventBlockError> try_merge_from_bounded(
        MidiEventBlock& other) noexcept;
    // Drops the events whose absolute sample is before `sample`; the window stays.
    void retain_at_or_after_absolute_sample(std::uint64_t sample) noexcept;
    // Empties the block, keeping its capacity and window.
    void clear() noexcept { events_.clear(); }

    [[nodiscard]] std::span<const TimedMidiEvent> events() const noexcept { return events_; }
    [[nodiscard]] std::size_t size() const noexcept { return events_.size(); }
    [[nodiscard]] bool empty() const noexcept { return events_.empty(); }
    [[nodiscard]] std::size_t capacity() const noexcept { return events_.capacity(); }
    [[nodiscard]] std::uint64_t window_start() const noexcept { return window_start_; }
    [[nodiscard]] std::uint32_t frame_count() const noexcept { return frame_count_; }
    [[nodiscard]] std::uint64_t midi_epoch() const noexcept { return midi_epoch_; }

    // The first error of the window checks, in order: zero frames, end overflow,
    // then the first event outside the window or out of order.
    [[nodiscard]] static std::expected<void, MidiEventBlockError> validate_window(
        std::uint64_t window_start, std::uint32_t frame_count,
        std::span<const TimedMidiEvent> events) noexcept;

    // A copy keeps the original's bound: it reserves the same capacity.
    MidiEventBlock(const MidiEventBlock& other);
    MidiEventBlock& operator=(const MidiEventBlock& other);
    MidiEventBlock(MidiEventBlock&&) noexcept = default;
    MidiEventBlock& operator=(MidiEventBlock&&) noexcept = default;
    ~MidiEventBlock() = default;

private:
    MidiEventBlock() = default;

    std::vector<TimedMidiEvent> events_;
    std::uint64_t window_start_ = 0;
    std::uint64_t midi_epoch_ = 0;
    std::uint32_t frame_count_ = 1;
};

} // namespace daw::audio_api
