#include "daw/plugin_vst3/host_parameter_changes.hpp"

namespace daw::plugin_vst3 {

abi::tresult HostParamValueQueue::getPoint(abi::int32 index, abi::int32* sampleOffset, abi::ParamValue* value) {
    if (index != 0) return abi::kInvalidArgument;
    if (sampleOffset != nullptr) *sampleOffset = sample_offset_;
    if (value != nullptr) *value = value_;
    return abi::kResultOk;
}

abi::tresult HostParamValueQueue::addPoint(abi::int32, abi::ParamValue, abi::int32*) { return abi::kNotImplemented; }

HostParameterChanges::HostParameterChanges(std::size_t parameter_count)
    : capacity_(parameter_count + kMappedControllerQueues), queues_(new HostParamValueQueue[capacity_]) {
    for (std::size_t i = 0; i < capacity_; ++i) queues_[i].owner_ = this;
}

abi::IParamValueQueue* HostParameterChanges::getParameterData(abi::int32 index) {
    if (index < 0 || index >= used_) return nullptr;
    return &queues_[static_cast<std::size_t>(index)];
}

abi::IParamValueQueue* HostParameterChanges::addParameterData(const abi::ParamID*, abi::int32*) { return nullptr; }

bool HostParameterChanges::try_add(abi::ParamID id, abi::int32 sample_offset, abi::ParamValue value) noexcept {
    if (static_cast<std::size_t>(used_) >= capacity_) return false;
    HostParamValueQueue& queue = queues_[static_cast<std::size_t>(used_++)];
    queue.id_ = id;
    queue.sample_offset_ = sample_offset;
    queue.value_ = value;
    return true;
}

} // namespace daw::plugin_vst3
