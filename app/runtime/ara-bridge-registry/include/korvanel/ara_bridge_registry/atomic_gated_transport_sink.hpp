#pragma once
// The transport gate of one ARA bridge: a `PluginTransportRequestSink` around
// the engine's own that forwards a plug-in's playback requests while open and
// drops them, reporting success, while closed. Instance creation makes it
// closed and opens it once the bridge is registered and its musical context
// reaches the engine; the registry only ever closes it, by an atomic swap.
// Every request costs one plain atomic load; any thread. A gate without an
// inner sink drops every request.

#include "daw/plugin_api/plugin_transport_request.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace korvanel::ara_bridge_registry {

class AtomicGatedTransportSink final : public daw::plugin_api::PluginTransportRequestSink {
public:
    explicit AtomicGatedTransportSink(std::shared_ptr<daw::plugin_api::PluginTransportRequestSink> inner,
                                      bool enabled = false) noexcept
        : inner_(std::move(inner)), enabled_(enabled) {}

    // The inner sink's answer while open; success without forwarding while closed.
    std::expected<void, std::string>
    submit_transport_request(const daw::plugin_api::PluginTransportRequest& request) override;

    void open() noexcept { enabled_.store(true, std::memory_order_release); }
    // Closes the gate; whether it was open.
    bool close() noexcept { return enabled_.exchange(false, std::memory_order_acq_rel); }
    [[nodiscard]] bool is_open() const noexcept { return enabled_.load(std::memory_order_acquire); }

private:
    std::shared_ptr<daw::plugin_api::PluginTransportRequestSink> inner_;
    std::atomic<bool> enabled_;
};

// A gate the registry closed ahead of a teardown, and whether it was open;
// reopening it is the caller's decision.
struct DisabledAraTransportGate {
    std::shared_ptr<AtomicGatedTransportSink> gate{};
    bool was_enabled = false;
};

} // namespace korvanel::ara_bridge_registry
