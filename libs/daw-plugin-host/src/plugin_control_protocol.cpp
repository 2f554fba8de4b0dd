#include "daw/plugin_host/plugin_control_protocol.hpp"

#include <string>

namespace daw::plugin_host {

AudioError callback_error(PluginControlErrorCode code) {
    switch (code) {
    case PluginControlErrorCode::RevisionChanged:
        return AudioError::io_error("plugin target project revision changed during state transaction");
    case PluginControlErrorCode::TargetNotFound: return AudioError::io_error("plugin control target not found");
    case PluginControlErrorCode::TargetBusy: return AudioError::io_error("plugin control target is busy");
    case PluginControlErrorCode::TransactionStale: return AudioError::io_error("plugin control transaction became stale");
    case PluginControlErrorCode::ParameterFlushFailed:
        return AudioError::io_error("plugin parameter flush failed before state capture");
    }
    return AudioError::io_error("plugin control target not found");
}

void destroy_plugin_instance(std::unique_ptr<PluginInstance> instance) noexcept {
    if (!instance) return;
    try {
        (void)instance->destroy(); // teardown goes on whatever the plug-in says
    } catch (...) {
        // Plug-in code threw during teardown; the instance is released all the same.
    }
    instance.reset();
}

RestoreHandOff::~RestoreHandOff() { destroy_plugin_instance(withdraw()); }

void RestoreHandOff::offer(std::uint64_t token, std::unique_ptr<PluginInstance> instance) noexcept {
    destroy_plugin_instance(withdraw()); // only one restore is in flight; a leftover is an abandoned one
    token_.store(token, std::memory_order_relaxed);
    instance_.store(instance.release(), std::memory_order_release);
}

std::unique_ptr<PluginInstance> RestoreHandOff::withdraw() noexcept {
    return std::unique_ptr<PluginInstance>(instance_.exchange(nullptr, std::memory_order_acq_rel));
}

std::unique_ptr<PluginInstance> RestoreHandOff::claim(std::uint64_t token) noexcept {
    PluginInstance* instance = instance_.exchange(nullptr, std::memory_order_acq_rel);
    if (instance == nullptr) return nullptr;
    if (token_.load(std::memory_order_relaxed) != token) {
        // Offered for another restore: put it back for that one.
        PluginInstance* expected = nullptr;
        if (!instance_.compare_exchange_strong(expected, instance, std::memory_order_acq_rel)) {
            // Cannot happen with one restore in flight; keep it rather than free it here.
            return std::unique_ptr<PluginInstance>(instance);
        }
        return nullptr;
    }
    return std::unique_ptr<PluginInstance>(instance);
}

PluginControlRings::~PluginControlRings() {
    while (auto event = events.try_pop()) destroy_plugin_instance(std::move(event->instance));
    for (std::unique_ptr<PluginInstance>& instance : unreturned) destroy_plugin_instance(std::move(instance));
}

} // namespace daw::plugin_host
