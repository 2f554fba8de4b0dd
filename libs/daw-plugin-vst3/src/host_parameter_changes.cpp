/*
 * Holds the parameter changes of one audio block in a fixed array of queues, each carrying a
 * single point. try_add fills the array, order_by_offset sorts it by sample offset and lists the
 * frames where the block can be split, and show_frames then narrows the view to one stretch of
 * frames. The view is a contiguous index range, so the sort has to come before show_frames.
 */
#include "daw/plugin_vst3/host_parameter_changes.hpp"

#include <algorithm>

namespace daw::plugin_vst3 {

abi::tresult HostParamValueQueue::getPoint(abi::int32 index, abi::int32* sampleOffset, abi::ParamValue* value) {
    if (index != 0) return abi::kInvalidArgument;
    // Makes the stored offset relative to the owner's frame base and clamps it at 0: with a base
    // of 64, a stored 100 reads as 36 and a stored 40 reads as 0.
    if (sampleOffset != nullptr) *sampleOffset = std::max(sample_offset_ - owner_->frame_base(), 0);
    if (value != nullptr) *value = value_;
    return abi::kResultOk;
}

abi::tresult HostParamValueQueue::addPoint(abi::int32, abi::ParamValue, abi::int32*) { return abi::kNotImplemented; }

HostParameterChanges::HostParameterChanges(std::size_t parameter_count)
    : capacity_(parameter_count + kMappedControllerQueues), queues_(new HostParamValueQueue[capacity_]) {
    // getPoint reads the frame base through this pointer, so the object must stay at its address
    // once built.
    for (std::size_t i = 0; i < capacity_; ++i) queues_[i].owner_ = this;
}

abi::IParamValueQueue* HostParameterChanges::getParameterData(abi::int32 index) {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    // With an active window the index counts from its start: if the window begins at 3, index 1 is
    // queues_[4].
    return &queues_[static_cast<std::size_t>(window_.active ? window_.begin + index : index)];
}

std::size_t HostParameterChanges::order_by_offset(std::int32_t frames, std::span<std::int32_t> splits) noexcept {
    // Insertion sort of the few queues of a block, moving their contents: the
    // plug-in holds no queue between calls.
    for (abi::int32 i = 1; i < used_; ++i) {
        HostParamValueQueue& moving = queues_[static_cast<std::size_t>(i)];
        const auto id = moving.id_;
        const auto offset = moving.sample_offset_;
        const auto value = moving.value_;
        abi::int32 j = i;
        // The strict comparison keeps changes with equal offsets in the order they were added.
        for (; j > 0 && queues_[static_cast<std::size_t>(j - 1)].sample_offset_ > offset; --j) {
            HostParamValueQueue& to = queues_[static_cast<std::size_t>(j)];
            const HostParamValueQueue& from = queues_[static_cast<std::size_t>(j - 1)];
            to.id_ = from.id_;
            to.sample_offset_ = from.sample_offset_;
            to.value_ = from.value_;
        }
        HostParamValueQueue& at = queues_[static_cast<std::size_t>(j)];
        at.id_ = id;
        at.sample_offset_ = offset;
        at.value_ = value;
    }
    std::size_t count = 0;
    for (abi::int32 i = 0; i < used_ && count < splits.size(); ++i) {
        const abi::int32 offset = queues_[static_cast<std::size_t>(i)].sample_offset_;
        // Sorting has made equal offsets neighbours, so comparing with the last split removes
        // duplicates. With 128 frames, offsets 0, 32, 32 and 128 give the single split 32.
        if (offset <= 0 || offset >= frames || (count > 0 && splits[count - 1] == offset)) continue;
        splits[count++] = offset;
    }
    return count;
}

void HostParameterChanges::show_frames(std::int32_t first, std::int32_t end) noexcept {
    abi::int32 begin = 0;
    // Offsets before the first frame of the block's first call count as 0.
    while (begin < used_ && first > 0 && queues_[static_cast<std::size_t>(begin)].sample_offset_ < first) ++begin;
    // The range is half open: for frames 32 to 64 a change at 32 is shown, while one at 64 is left
    // for the next call.
    abi::int32 last = begin;
    while (last < used_ && queues_[static_cast<std::size_t>(last)].sample_offset_ < end) ++last;
    window_ = {begin, last, first, true};
}

abi::IParamValueQueue* HostParameterChanges::addParameterData(const abi::ParamID*, abi::int32*) { return nullptr; }

bool HostParameterChanges::try_add(abi::ParamID id, abi::int32 sample_offset, abi::ParamValue value) noexcept {
    // The array does not grow; a change beyond its capacity is refused and the stored ones stay as
    // they are.
    if (static_cast<std::size_t>(used_) >= capacity_) return false;
    HostParamValueQueue& queue = queues_[static_cast<std::size_t>(used_++)];
    queue.id_ = id;
    queue.sample_offset_ = sample_offset;
    queue.value_ = value;
    return true;
}

} // namespace daw::plugin_vst3
