#pragma once
// The application's one plug-in host (the shared `Vst3Host`) behind its lock.
// Callers lock it only to take a shared reference and release it at once, so
// no plug-in is ever created or destroyed while the lock is held. Any thread
// but the audio thread.

#include "daw/plugin_api/plugin_host.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace korvanel::plugin_runtime {

class PluginHostState {
public:
    explicit PluginHostState(std::shared_ptr<daw::plugin_api::PluginHost> host) : host_(std::move(host)) {}

    [[nodiscard]] std::shared_ptr<daw::plugin_api::PluginHost> shared_host() const {
        std::lock_guard lock(mutex_);
        return host_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<daw::plugin_api::PluginHost> host_;
};

} // namespace korvanel::plugin_runtime
