#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"

namespace korvanel::bootstrap {

void BootstrapRuntimeHandles::store(Slot slot, WorkerHandle handle) {
    Guarded& guarded = slots_[static_cast<std::size_t>(slot)];
    std::lock_guard lock(guarded.mutex);
    guarded.handle.reset(); // a worker already there stops before the new one is kept
    guarded.handle.emplace(std::move(handle));
}

bool BootstrapRuntimeHandles::holds(Slot slot) const {
    const Guarded& guarded = slots_[static_cast<std::size_t>(slot)];
    std::lock_guard lock(guarded.mutex);
    return guarded.handle.has_value();
}

std::optional<WorkerHandle> BootstrapRuntimeHandles::take(Slot slot) {
    Guarded& guarded = slots_[static_cast<std::size_t>(slot)];
    std::lock_guard lock(guarded.mutex);
    return std::exchange(guarded.handle, std::nullopt);
}

void BootstrapRuntimeHandles::shutdown() {
    auto param_throttle = take(Slot::ParamThrottle);
    auto meter_emitter = take(Slot::MeterEmitter);
    auto panic_monitor = take(Slot::PanicMonitor);
    auto device_subscriber = take(Slot::DeviceSubscriber);
    auto latency_follower = take(Slot::LatencyFollower);
    if (shutdown_scan_owner_) shutdown_scan_owner_();
    // Reverse start order: the subscriber started last stops first; the
    // latency follower, started with the throttle, before the engine goes.
    latency_follower.reset();
    device_subscriber.reset();
    panic_monitor.reset();
    meter_emitter.reset();
    param_throttle.reset();
}

} // namespace korvanel::bootstrap
