/*
 * Collects the events a plug-in emits, up to kCapacity. Once the list is full, a new event may
 * push out a held one of a lower release class; otherwise it is refused, and either outcome is
 * counted. The counters are relaxed atomics: telemetry reads them, take_telemetry also sets them
 * to zero.
 */
#include "daw/plugin_vst3/host_output_event_list.hpp"

#include "daw/audio_api/midi_eviction.hpp"
#include "daw/plugin_vst3/output_event_conversion.hpp"

#include <algorithm>
#include <optional>

namespace daw::plugin_vst3 {

namespace {

using audio_api::MidiReleaseClass;

// Events that cannot be converted count as ordinary.
MidiReleaseClass classify(const abi::Event& event, std::uint32_t frames, std::uint32_t buses) noexcept {
    const auto converted = vst3_output_event_to_timed_midi(event, frames, buses);
    return converted ? audio_api::release_class(*converted) : MidiReleaseClass::Other;
}

// The newest held event of the lowest class below `incoming`.
std::optional<std::size_t> find_victim(std::span<const abi::Event> held, MidiReleaseClass incoming,
                                       std::uint32_t frames, std::uint32_t buses) noexcept {
    std::optional<std::size_t> victim;
    // Starting from the incoming class rules out events of equal class. Walking from the back with
    // a strict comparison keeps the newest event of each class. If the held classes rank 0, 1, 0,
    // 1 with Other as 0 and the incoming one is 2, index 3 is noted first, then index 2 replaces
    // it and ends the search.
    MidiReleaseClass best = incoming;
    for (std::size_t i = held.size(); i-- > 0;) {
        const MidiReleaseClass c = classify(held[i], frames, buses);
        if (c < best) {
            best = c;
            victim = i;
            if (c == MidiReleaseClass::Other) break;
        }
    }
    return victim;
}

} // namespace

abi::int32 HostOutputEventList::getEventCount() { return static_cast<abi::int32>(events_.size()); }

abi::tresult HostOutputEventList::getEvent(abi::int32 index, abi::Event* e) {
    if (e == nullptr || index < 0 || static_cast<std::size_t>(index) >= events_.size()) return abi::kInvalidArgument;
    *e = events_[static_cast<std::size_t>(index)];
    return abi::kResultOk;
}

abi::tresult HostOutputEventList::addEvent(abi::Event* added) {
    if (added == nullptr) return abi::kInvalidArgument;
    abi::Event event = *added;
    // The plug-in counts from the start of the piece it was given: with a base of 64, its offset
    // 10 is held as 74. Only the copy is changed.
    event.sampleOffset += frame_base_;
    const abi::Event* e = &event;
    if (events_.size() < kCapacity) {
        events_.push_back(*e);
        return abi::kResultOk;
    }
    const MidiReleaseClass incoming = classify(*e, block_frames_, event_output_bus_count_);
    // Nothing ranks below Other, so the search, which converts held events one by one, is skipped.
    const std::optional<std::size_t> victim =
        incoming == MidiReleaseClass::Other ? std::nullopt
                                            : find_victim(events_, incoming, block_frames_, event_output_bus_count_);
    if (!victim) {
        raw_overflow_.fetch_add(1, std::memory_order_relaxed);
        return abi::kResultFalse;
    }
    // Keeps the order in which the plug-in added its events.
    const auto at = events_.begin() + static_cast<std::ptrdiff_t>(*victim);
    // Closes the victim's gap: A B C D without B becomes A C D, and the new event takes the freed
    // last place. The size stays the same, so nothing is allocated.
    std::move(at + 1, events_.end(), at);
    events_.back() = *e;
    raw_replacement_.fetch_add(1, std::memory_order_relaxed);
    return abi::kResultOk;
}

OutputEventTelemetry HostOutputEventList::telemetry() const noexcept {
    return {raw_overflow_.load(std::memory_order_relaxed), raw_replacement_.load(std::memory_order_relaxed),
            unknown_.load(std::memory_order_relaxed), invalid_.load(std::memory_order_relaxed),
            neutral_overflow_.load(std::memory_order_relaxed)};
}

OutputEventTelemetry HostOutputEventList::take_telemetry() noexcept {
    // exchange reads and clears a counter in one step, so an increment from another thread is not
    // lost. The five counters are still taken one after another, not as one snapshot.
    return {raw_overflow_.exchange(0, std::memory_order_relaxed), raw_replacement_.exchange(0, std::memory_order_relaxed),
            unknown_.exchange(0, std::memory_order_relaxed), invalid_.exchange(0, std::memory_order_relaxed),
            neutral_overflow_.exchange(0, std::memory_order_relaxed)};
}

} // namespace daw::plugin_vst3
