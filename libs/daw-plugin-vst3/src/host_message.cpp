/*
 * Keeps its own copy of the id; the pointer returned lasts until the next setMessageID.
 */
#include "daw/plugin_vst3/host_message.hpp"

namespace daw::plugin_vst3 {

abi::FIDString HostMessage::getMessageID() {
    std::lock_guard lock(mutex_);
    return id_.c_str();
}

void HostMessage::setMessageID(abi::FIDString id) {
    std::lock_guard lock(mutex_);
    id_ = id != nullptr ? id : "";
}

} // namespace daw::plugin_vst3
