#include "daw/plugin_vst3/host_event_list.hpp"

namespace daw::plugin_vst3 {

abi::int32 HostEventList::getEventCount() { return static_cast<abi::int32>(events_.size()); }

abi::tresult HostEventList::getEvent(abi::int32 index, abi::Event* e) {
    if (e == nullptr || index < 0 || static_cast<std::size_t>(index) >= events_.size()) return abi::kInvalidArgument;
    *e = events_[static_cast<std::size_t>(index)];
    return abi::kResultOk;
}

abi::tresult HostEventList::addEvent(abi::Event* e) {
    if (e == nullptr) return abi::kInvalidArgument;
    return abi::kNotImplemented;
}

} // namespace daw::plugin_vst3
