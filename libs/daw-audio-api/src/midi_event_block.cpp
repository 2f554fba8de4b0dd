/*
 * Keeps MIDI events in frame order inside a window of samples, each offset counted from the window
 * start and below the frame count. Building a block or moving its window stops the program on
 * invalid input, while the bounded insert and the merge return an error. The merge brings both
 * lists onto one start and then passes the other block's events through the bounded insert, so the
 * eviction rule decides once the list is full. The reserved capacity serves as that limit, which
 * is why copying preserves it.
 */
#include "daw/audio_api/midi_event_block.hpp"

#include <algorithm>
#include <limits>

#include "daw/audio_api/midi_eviction.hpp"
#include "daw/core/fatal_invariant.hpp"

namespace daw::audio_api {

namespace {

using namespace midi_block_error;

// Held in 64 bits so that 64-bit sums and lengths can be compared with it before they are
// narrowed.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::vector<TimedMidiEvent>::iterator upper_bound_by_offset(std::vector<TimedMidiEvent>& events,
                                                             std::uint32_t offset) noexcept {
    return std::upper_bound(events.begin(), events.end(), offset,
                            [](std::uint32_t o, const TimedMidiEvent& e) { return o < e.frame_offset; });
}

[[noreturn]] void stop_on_invalid(std::string_view operation, const MidiEventBlockError& error) {
    std::string text = "MidiEventBlock::";
    text += operation;
    text += " received invalid input: ";
    text += error.display();
    core::fatal_invariant(text);
}

// Checks that every event shifted by `shift` fits a window of `frames` frames.
std::expected<void, MidiEventBlockError> check_shifted(std::span<const TimedMidiEvent> events,
                                                       std::uint64_t shift, std::uint32_t frames) noexcept {
    for (const TimedMidiEvent& e : events) {
        // The sum is taken in 64 bits, so it shows an overflow instead of wrapping: offset 10 with
        // shift 4294967290 gives 4294967300, which is refused, where 32 bits would give 4 and
        // could pass the window check.
        const std::uint64_t shifted = e.frame_offset + shift;
        if (shifted > kU32Max) return std::unexpected(MidiEventBlockError{EventOffsetOverflow{}});
        if (shifted >= frames) {
            return std::unexpected(
                MidiEventBlockError{EventOutsideWindow{static_cast<std::uint32_t>(shifted), frames}});
        }
    }
    return {};
}

} // namespace

std::string MidiEventBlockError::display() const {
    struct Visitor {
        std::string operator()(const ZeroFrameCount&) const { return "ZeroFrameCount"; }
        std::string operator()(const WindowEndOverflow&) const { return "WindowEndOverflow"; }
        std::string operator()(const EventOutsideWindow& e) const {
            return "EventOutsideWindow {frame_offset: " + std::to_string(e.frame_offset) +
                   ", frame_count: " + std::to_string(e.frame_count) + "}";
        }
        std::string operator()(const EventOrder& e) const {
            return "EventOrder {previous: " + std::to_string(e.previous) +
                   ", incoming: " + std::to_string(e.incoming) + "}";
        }
        std::string operator()(const EventOffsetOverflow&) const { return "EventOffsetOverflow"; }
        std::string operator()(const MergedWindowTooLarge&) const { return "MergedWindowTooLarge"; }
    };
    return std::visit(Visitor{}, value);
}

std::expected<void, MidiEventBlockError> MidiEventBlock::validate_window(
    std::uint64_t window_start, std::uint32_t frame_count, std::span<const TimedMidiEvent> events) noexcept {
    if (frame_count == 0) return std::unexpected(MidiEventBlockError{ZeroFrameCount{}});
    // Compares by subtraction because adding first could wrap. An end exactly at the 64-bit
    // maximum is still accepted.
    if (window_start > std::numeric_limits<std::uint64_t>::max() - frame_count) {
        return std::unexpected(MidiEventBlockError{WindowEndOverflow{}});
    }
    // Starting from 0 lets any first offset through. Only a smaller offset than the one before is
    // an order error, so several events may share a frame.
    std::uint32_t previous = 0;
    for (const TimedMidiEvent& e : events) {
        if (e.frame_offset >= frame_count) {
            return std::unexpected(MidiEventBlockError{EventOutsideWindow{e.frame_offset, frame_count}});
        }
        if (e.frame_offset < previous) {
            return std::unexpected(MidiEventBlockError{EventOrder{previous, e.frame_offset}});
        }
        previous = e.frame_offset;
    }
    return {};
}

MidiEventBlock::MidiEventBlock(const MidiEventBlock& other)
    : window_start_(other.window_start_), midi_epoch_(other.midi_epoch_), frame_count_(other.frame_count_) {
    // Copying a vector does not promise to keep its spare capacity, and try_insert_sorted_bounded
    // begins to evict when the capacity is used up. Without this reserve a copy could start giving
    // up events earlier than the original.
    events_.reserve(other.events_.capacity());
    events_.assign(other.events_.begin(), other.events_.end());
}

MidiEventBlock& MidiEventBlock::operator=(const MidiEventBlock& other) {
    // The copy is finished before it is moved in, so an allocation that throws leaves this block
    // as it was. The move also brings along the capacity reserved in the copy.
    if (this != &other) *this = MidiEventBlock(other);
    return *this;
}

MidiEventBlock MidiEventBlock::with_capacity(std::size_t capacity) {
    MidiEventBlock block;
    block.events_.reserve(capacity);
    return block;
}

// Takes over the caller's vector together with its capacity, which then bounds later bounded
// inserts. A vector without spare room makes a block that is full from the start.
MidiEventBlock MidiEventBlock::from_events(std::uint64_t window_start, std::uint32_t frame_count,
                                           std::vector<TimedMidiEvent> events, std::uint64_t midi_epoch) {
    if (auto valid = validate_window(window_start, frame_count, events); !valid) {
        stop_on_invalid("from_events", valid.error());
    }
    MidiEventBlock block;
    block.events_ = std::move(events);
    block.window_start_ = window_start;
    block.frame_count_ = frame_count;
    block.midi_epoch_ = midi_epoch;
    return block;
}

// Offsets are kept, not recalculated, so moving the start moves the stored events in absolute
// time. The events are checked against the new length first: a block holding offset 100 accepts
// 101 frames but not 100.
void MidiEventBlock::set_window(std::uint64_t window_start, std::uint32_t frame_count) {
    if (auto valid = validate_window(window_start, frame_count, events_); !valid) {
        stop_on_invalid("set_window", valid.error());
    }
    window_start_ = window_start;
    frame_count_ = frame_count;
}

// Appends only, and an offset equal to the last one is allowed. Unlike the bounded insert it does
// not stop at the capacity, so push_back may allocate.
void MidiEventBlock::push_in_order(const TimedMidiEvent& event) {
    if (!events_.empty() && event.frame_offset < events_.back().frame_offset) {
        core::fatal_invariant("MidiEventBlock::push_in_order: event order violated");
    }
    if (event.frame_offset >= frame_count_) {
        core::fatal_invariant("MidiEventBlock::push_in_order: frame offset outside block");
    }
    events_.push_back(event);
}

// When the list is full, the outcome carries the event that was lost: the stored one if it was
// evicted, the incoming one if it was dropped. A note-off arriving at a full list of note-ons
// evicts the last of them, while another note-on is dropped.
std::expected<MidiInsertOutcome, MidiEventBlockError> MidiEventBlock::try_insert_sorted_bounded(
    const TimedMidiEvent& event) noexcept {
    if (event.frame_offset >= frame_count_) {
        return std::unexpected(MidiEventBlockError{EventOutsideWindow{event.frame_offset, frame_count_}});
    }
    // The list never grows past what it reserved, so insert below never allocates.
    if (events_.size() < events_.capacity()) {
        events_.insert(upper_bound_by_offset(events_, event.frame_offset), event);
        return MidiInsertOutcome{MidiInsertOutcome::Kind::Inserted, {}};
    }
    const auto victim = find_eviction_victim(events_, release_class(event));
    if (!victim) return MidiInsertOutcome{MidiInsertOutcome::Kind::Dropped, event};
    const TimedMidiEvent removed = events_[*victim];
    replace_in_frame_order(events_, *victim, event);
    return MidiInsertOutcome{MidiInsertOutcome::Kind::Evicted, removed};
}

std::expected<MidiMergeReport, MidiEventBlockError> MidiEventBlock::try_merge_from_bounded(
    MidiEventBlock& other) noexcept {
    if (&other == this) core::fatal_invariant("MidiEventBlock::try_merge_from_bounded: a block cannot merge into itself");

    // With no events of its own, this block takes over the other's window as it stands; its own
    // window has no say in the result.
    std::uint64_t merged_start = other.window_start_;
    std::uint32_t merged_frames = other.frame_count_;
    std::uint64_t own_shift = 0;
    std::uint64_t other_shift = 0;
    if (!events_.empty()) {
        constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
        if (window_start_ > kU64Max - frame_count_ || other.window_start_ > kU64Max - other.frame_count_) {
            return std::unexpected(MidiEventBlockError{WindowEndOverflow{}});
        }
        // The merged window spans both blocks and any gap between them. Windows of 256 frames
        // starting at 1000 and 1128 give start 1000, length 384 and shifts 0 and 128, so the other
        // block's offset 10 becomes 138.
        merged_start = std::min(window_start_, other.window_start_);
        const std::uint64_t merged_end =
            std::max(window_start_ + frame_count_, other.window_start_ + other.frame_count_);
        const std::uint64_t length = merged_end - merged_start;
        own_shift = window_start_ - merged_start;
        other_shift = other.window_start_ - merged_start;
        if (length > kU32Max || own_shift > kU32Max || other_shift > kU32Max) {
            return std::unexpected(MidiEventBlockError{MergedWindowTooLarge{}});
        }
        if (length == 0) return std::unexpected(MidiEventBlockError{ZeroFrameCount{}});
        merged_frames = static_cast<std::uint32_t>(length);
    }

    // Both lists are checked before anything is written, so a returned error leaves both blocks
    // unchanged.
    if (auto ok = check_shifted(events_, own_shift, merged_frames); !ok) return std::unexpected(ok.error());
    if (auto ok = check_shifted(other.events_, other_shift, merged_frames); !ok) {
        return std::unexpected(ok.error());
    }

    // One shift for the whole list keeps its order. It has to happen before the inserts, which
    // compare offsets and need both lists to count from the same start.
    for (TimedMidiEvent& e : events_) e.frame_offset += static_cast<std::uint32_t>(own_shift);
    window_start_ = merged_start;
    frame_count_ = merged_frames;
    midi_epoch_ = std::max(midi_epoch_, other.midi_epoch_);

    MidiMergeReport report;
    // Each event is a copy, so the other block's offsets stay untouched while it is read. An
    // eviction may give up one of this block's own events or one merged a moment earlier.
    for (TimedMidiEvent e : other.events_) {
        e.frame_offset += static_cast<std::uint32_t>(other_shift);
        // Validated above, so the insert cannot fail.
        switch (try_insert_sorted_bounded(e)->kind) {
        case MidiInsertOutcome::Kind::Inserted: ++report.inserted; break;
        case MidiInsertOutcome::Kind::Evicted: ++report.evicted; break;
        case MidiInsertOutcome::Kind::Dropped: ++report.dropped; break;
        }
    }
    other.events_.clear(); // keeps the other block's storage: nothing is freed here
    return report;
}

// Drops the events that lie before an absolute sample and leaves the window and the remaining
// offsets alone. With start 1000 and sample 1100, offset 99 goes and offset 100 stays. A position
// past the 64-bit range counts as the maximum, so it cannot wrap to a small number and be dropped
// by mistake.
void MidiEventBlock::retain_at_or_after_absolute_sample(std::uint64_t sample) noexcept {
    const std::uint64_t start = window_start_;
    std::erase_if(events_, [start, sample](const TimedMidiEvent& e) {
        const std::uint64_t absolute = start > std::numeric_limits<std::uint64_t>::max() - e.frame_offset
                                           ? std::numeric_limits<std::uint64_t>::max()
                                           : start + e.frame_offset;
        return absolute < sample;
    });
}

} // namespace daw::audio_api
