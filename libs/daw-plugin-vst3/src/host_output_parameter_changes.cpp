/*
 * Collects the parameter changes a plug-in reports, one queue of points per parameter id. The
 * queues are allocated once, at construction, so their addresses stay fixed while changes are
 * added. Those below used_ are live; addParameterData finds or claims one, and reset frees them
 * all just by zeroing used_.
 */
#include "daw/plugin_vst3/host_output_parameter_changes.hpp"

namespace daw::plugin_vst3 {

abi::tresult HostOutputParamValueQueue::getPoint(abi::int32 index, abi::int32* sampleOffset, abi::ParamValue* value) {
    if (index < 0 || index >= count_) return abi::kInvalidArgument;
    const Point& point = points_[static_cast<std::size_t>(index)];
    if (sampleOffset != nullptr) *sampleOffset = point.sample_offset;
    if (value != nullptr) *value = point.value;
    return abi::kResultOk;
}

abi::tresult HostOutputParamValueQueue::addPoint(abi::int32 sampleOffset, abi::ParamValue value, abi::int32* index) {
    // A full queue overwrites its last point, so the newest value is kept and the earlier ones
    // stay.
    if (static_cast<std::size_t>(count_) < kPoints) ++count_;
    const abi::int32 at = count_ - 1;
    points_[static_cast<std::size_t>(at)] = Point{sampleOffset, value};
    if (index != nullptr) *index = at;
    return abi::kResultOk;
}

HostOutputParameterChanges::HostOutputParameterChanges(std::size_t parameter_count)
    : capacity_(parameter_count + kUndeclaredQueues), queues_(new HostOutputParamValueQueue[capacity_]) {
    for (std::size_t i = 0; i < capacity_; ++i) queues_[i].owner_ = this;
}

abi::IParamValueQueue* HostOutputParameterChanges::getParameterData(abi::int32 index) {
    if (index < 0 || index >= used_) return nullptr;
    return &queues_[static_cast<std::size_t>(index)];
}

abi::IParamValueQueue* HostOutputParameterChanges::addParameterData(const abi::ParamID* id, abi::int32* index) {
    if (id == nullptr || index == nullptr) return nullptr;
    // Plug-ins report a handful of parameters per call: a scan is cheaper
    // than keeping a map in step.
    for (abi::int32 i = 0; i < used_; ++i) {
        if (queues_[static_cast<std::size_t>(i)].id_ == *id) {
            *index = i;
            return &queues_[static_cast<std::size_t>(i)];
        }
    }
    // With all queues claimed, a new id gets null and the index is left unwritten.
    if (static_cast<std::size_t>(used_) >= capacity_) return nullptr;
    HostOutputParamValueQueue& queue = queues_[static_cast<std::size_t>(used_)];
    queue.id_ = *id;
    // reset leaves old points in place, so they are discarded here.
    queue.count_ = 0;
    *index = used_++;
    return &queue;
}

void HostOutputParameterChanges::reset() noexcept { used_ = 0; }

} // namespace daw::plugin_vst3
