#pragma once
// Who owns the scan thread. A `PluginScanWorkerHandle` holds the thread and
// the scan state it runs with; dropping one that still holds its thread (the
// application stops) asks the scan to stop as a quit, so the probe it cuts
// stays named in the pedal, and joins it. The `PluginScanWorkerOwner` keeps the latest
// handle so that shutdown can stop the scan and wait for it: once shut down it
// takes no new handle (the refused one is stopped and joined). Installing a
// new handle joins the previous, finished thread without touching the cancel
// flag the new scan shares. Any thread but the scan thread itself; joins
// happen outside the owner's mutex.

#include "korvanel/plugin_runtime/plugin_scan_state.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace korvanel::plugin_runtime {

class PluginScanWorkerHandle {
public:
    PluginScanWorkerHandle(std::shared_ptr<PluginScanState> state, std::thread thread) noexcept
        : state_(std::move(state)), thread_(std::move(thread)) {}
    PluginScanWorkerHandle(PluginScanWorkerHandle&&) noexcept = default;
    PluginScanWorkerHandle& operator=(PluginScanWorkerHandle&&) = delete;
    PluginScanWorkerHandle(const PluginScanWorkerHandle&) = delete;
    ~PluginScanWorkerHandle(); // stop, then join

    // Waits for the thread without asking it to stop; later calls do nothing.
    void join();

private:
    std::shared_ptr<PluginScanState> state_;
    std::thread thread_;
};

class PluginScanWorkerOwner {
public:
    PluginScanWorkerOwner() = default;
    PluginScanWorkerOwner(const PluginScanWorkerOwner&) = delete;
    PluginScanWorkerOwner& operator=(const PluginScanWorkerOwner&) = delete;
    ~PluginScanWorkerOwner() { shutdown(); }

    // False once shut down (the handle is then dropped: cancelled and joined).
    [[nodiscard]] bool install(PluginScanWorkerHandle handle);
    // Takes no handle from now on; cancels and joins the one it holds.
    void shutdown();

private:
    std::mutex mutex_;
    std::optional<PluginScanWorkerHandle> current_;
    bool shutting_down_ = false;
};

} // namespace korvanel::plugin_runtime
