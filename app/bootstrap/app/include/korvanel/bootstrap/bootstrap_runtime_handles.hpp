#pragma once
// The workers start-up leaves running that the exit must stop: the plug-in
// scan owner and four slots (parameter throttle, meter emitter, panic monitor,
// device-change subscriber), each behind its own mutex, held only to put a
// handle in or take it out. Storing into a filled slot stops the old worker
// first. `shutdown` (the exit callback, main thread) shuts the scan owner down,
// then stops the device subscriber, the panic monitor, the meter emitter and
// the parameter throttle, in that order, joining each outside every lock; a
// second call finds the slots empty and only repeats the scan owner's shutdown.

#include "korvanel/bootstrap/worker_handle.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace korvanel::bootstrap {

class BootstrapRuntimeHandles {
public:
    enum class Slot : std::uint8_t {
        ParamThrottle = 0,
        MeterEmitter = 1,
        PanicMonitor = 2,
        DeviceSubscriber = 3,
        LatencyFollower = 4,
    };

    // `shutdown_scan_owner` marks the plug-in scan owner as shutting down and
    // cancels and joins a running scan; empty while there is no scanner.
    explicit BootstrapRuntimeHandles(std::function<void()> shutdown_scan_owner = {})
        : shutdown_scan_owner_(std::move(shutdown_scan_owner)) {}

    void store(Slot slot, WorkerHandle handle);
    [[nodiscard]] bool holds(Slot slot) const;

    void shutdown();

private:
    struct Guarded {
        mutable std::mutex mutex;
        std::optional<WorkerHandle> handle;
    };
    std::optional<WorkerHandle> take(Slot slot);

    std::function<void()> shutdown_scan_owner_;
    std::array<Guarded, 5> slots_;
};

} // namespace korvanel::bootstrap
