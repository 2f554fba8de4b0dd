#pragma once
// Whether a plug-in scan runs and whether it was asked to stop: two atomic
// flags whose changes are made under one mutex, so a start, a cancel and the
// scan's end never interleave; both are also read without it (the status
// command, the scanner before every bundle, the probe while it waits). The
// cancel flag keeps its value after a scan ends; only the next accepted start
// clears it. Any thread; the mutex is held for one change only.

#include <atomic>
#include <mutex>

namespace korvanel::plugin_runtime {

class PluginScanState {
public:
    // False when a scan already runs; else marks one running and clears the
    // cancel flag.
    [[nodiscard]] bool try_acquire_for_new_scan();
    // Sets the cancel flag, whether or not a scan runs.
    void request_cancel();
    // The application stops: cancels, and marks every later cancel as a stop.
    void request_stop();
    // Clears the running flag (the scan thread's last step, or a failed start).
    void release_run();

    [[nodiscard]] bool running() const noexcept { return running_.load(std::memory_order_acquire); }
    [[nodiscard]] bool cancel_requested() const noexcept { return cancel_.load(std::memory_order_acquire); }
    // The flag the scan and its probes poll.
    [[nodiscard]] const std::atomic<bool>& cancel_flag() const noexcept { return cancel_; }
    [[nodiscard]] const std::atomic<bool>& stopping_flag() const noexcept { return stopping_; }

private:
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> stopping_{false};
};

} // namespace korvanel::plugin_runtime
