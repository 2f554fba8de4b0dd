/*
 * Passes transport requests to the inner sink while the gate is open; otherwise drops them and
 * still returns success.
 */
#include "korvanel/ara_bridge_registry/atomic_gated_transport_sink.hpp"

namespace korvanel::ara_bridge_registry {

std::expected<void, std::string>
AtomicGatedTransportSink::submit_transport_request(const daw::plugin_api::PluginTransportRequest& request) {
    if (!enabled_.load(std::memory_order_acquire) || !inner_) return {};
    return inner_->submit_transport_request(request);
}

} // namespace korvanel::ara_bridge_registry
