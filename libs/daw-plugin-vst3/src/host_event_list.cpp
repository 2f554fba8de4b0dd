/*
 * Shows a plug-in its input events, either all of them or a window set by show_frames. With a
 * window, count, index and sample offsets are relative to it, so a block can be handed over in
 * pieces.
 */
#include "daw/plugin_vst3/host_event_list.hpp"

#include <algorithm>

namespace daw::plugin_vst3 {

abi::int32 HostEventList::getEventCount() {
    return static_cast<abi::int32>(window_.active ? window_.end - window_.begin : events_.size());
}

abi::tresult HostEventList::getEvent(abi::int32 index, abi::Event* e) {
    const std::size_t count = static_cast<std::size_t>(getEventCount());
    if (e == nullptr || index < 0 || static_cast<std::size_t>(index) >= count) return abi::kInvalidArgument;
    if (!window_.active) {
        *e = events_[static_cast<std::size_t>(index)];
        return abi::kResultOk;
    }
    *e = events_[window_.begin + static_cast<std::size_t>(index)];
    // Changes the caller's copy; the held event keeps its offset.
    e->sampleOffset -= window_.base;
    return abi::kResultOk;
}

// The binary search needs events sorted by sampleOffset. The end is exclusive: with events at 0,
// 64 and 128, frames 64 to 128 show one event, at offset 0.
void HostEventList::show_frames(std::int32_t first, std::int32_t end) noexcept {
    const auto before = [](std::int32_t frame) { return [frame](const abi::Event& e) { return e.sampleOffset < frame; }; };
    const auto begin = std::partition_point(events_.begin(), events_.end(), before(first));
    const auto last = std::partition_point(begin, events_.end(), before(end));
    window_ = {static_cast<std::size_t>(begin - events_.begin()), static_cast<std::size_t>(last - events_.begin()),
               first, true};
}

abi::tresult HostEventList::addEvent(abi::Event* e) {
    if (e == nullptr) return abi::kInvalidArgument;
    return abi::kNotImplemented;
}

} // namespace daw::plugin_vst3
