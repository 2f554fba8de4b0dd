#include "korvanel/plugin_runtime/plugin_scan_worker.hpp"

#include <utility>

namespace korvanel::plugin_runtime {
namespace {

// Moves the handle out, leaving the slot empty (handles are not assignable).
std::optional<PluginScanWorkerHandle> take(std::optional<PluginScanWorkerHandle>& slot) {
    std::optional<PluginScanWorkerHandle> taken;
    if (slot) {
        taken.emplace(std::move(*slot));
        slot.reset();
    }
    return taken;
}

} // namespace

// Dropped with its thread running only when the application stops.
PluginScanWorkerHandle::~PluginScanWorkerHandle() {
    if (!thread_.joinable()) return;
    state_->request_stop();
    thread_.join();
}

void PluginScanWorkerHandle::join() {
    if (thread_.joinable()) thread_.join();
}

bool PluginScanWorkerOwner::install(PluginScanWorkerHandle handle) {
    std::unique_lock lock(mutex_);
    if (shutting_down_) {
        lock.unlock();
        const PluginScanWorkerHandle refused = std::move(handle); // cancelled and joined here
        return false;
    }
    std::optional<PluginScanWorkerHandle> replaced = take(current_);
    current_.emplace(std::move(handle));
    lock.unlock();
    // The previous scan has ended (a new one was accepted); its handle must
    // not cancel, as the new scan polls the same flag.
    if (replaced) replaced->join();
    return true;
}

void PluginScanWorkerOwner::shutdown() {
    std::unique_lock lock(mutex_);
    shutting_down_ = true;
    std::optional<PluginScanWorkerHandle> taken = take(current_);
    lock.unlock();
    taken.reset(); // cancelled and joined outside the lock
}

} // namespace korvanel::plugin_runtime
