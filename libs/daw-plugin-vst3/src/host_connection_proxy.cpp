#include "daw/plugin_vst3/host_connection_proxy.hpp"

namespace daw::plugin_vst3 {

abi::tresult HostConnectionProxy::connect(abi::IConnectionPoint* other) {
    return other == nullptr ? abi::kInvalidArgument : abi::kResultFalse;
}

abi::tresult HostConnectionProxy::disconnect(abi::IConnectionPoint* other) {
    return other == nullptr ? abi::kInvalidArgument : abi::kResultFalse;
}

abi::tresult HostConnectionProxy::notify(abi::IMessage* message) {
    if (message == nullptr) return abi::kInvalidArgument;
    if (executor_ && !executor_->is_main_thread()) return abi::kResultFalse;
    // The main thread is the only one that gets here with an executor, and
    // the only one that detaches, so the destination cannot go meanwhile.
    if (detached_.load(std::memory_order_acquire) || !destination_) return abi::kResultFalse;
    return destination_->notify(message);
}

void HostConnectionProxy::detach() {
    detached_.store(true, std::memory_order_release);
    destination_.reset();
}

} // namespace daw::plugin_vst3
