/*
 * Admits one scan at a time and holds the flags that cancel or stop it, with a mutex that keeps a
 * claim and a cancel from interleaving.
 */
#include "korvanel/plugin_runtime/plugin_scan_state.hpp"

namespace korvanel::plugin_runtime {

bool PluginScanState::try_acquire_for_new_scan() {
    const std::lock_guard lock(mutex_);
    // A refused caller leaves before the next line, so it cannot wipe a cancel meant for the
    // running scan.
    if (running_.exchange(true, std::memory_order_acq_rel)) return false;
    cancel_.store(false, std::memory_order_release);
    return true;
}

void PluginScanState::request_cancel() {
    const std::lock_guard lock(mutex_);
    cancel_.store(true, std::memory_order_release);
}

void PluginScanState::request_stop() {
    const std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_release);
    cancel_.store(true, std::memory_order_release);
}

void PluginScanState::release_run() {
    const std::lock_guard lock(mutex_);
    running_.store(false, std::memory_order_release);
}

} // namespace korvanel::plugin_runtime
