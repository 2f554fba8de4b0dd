#pragma once
// The parameter throttle thread, "korvanel-plugin-param-throttle": one pass
// over every registered instance per 33 ms cycle, reporting drained gesture
// marks and, when a store's epoch moved, one "plugin:param-changed" with every
// current value, and posting the values the plug-in's edit controller has not
// yet been told of. Events are emitted with no registry lock held. Dropping the
// worker stops the thread after at most the running pass and joins it.

#include "korvanel/plugin_runtime/plugin_param_registry.hpp"

#include "korvanel/engine_event/engine_event_sink.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace korvanel::plugin_runtime {

inline constexpr std::string_view kPluginParamThrottleRole = "korvanel-plugin-param-throttle";
inline constexpr std::chrono::milliseconds kPluginParamThrottlePeriod{33};

// One look at every entry (the thread's pass, also callable directly): each
// drained gesture mark as "plugin:param-gesture-started" or
// "plugin:param-gesture-ended", then the value event of an entry whose epoch
// moved and whose parameter list is not empty, then the post of the entry's
// pending edit-controller changes.
void poll_param_changes_once(const PluginParamRegistry& registry, engine_event::EngineEventSink& sink);

// The throttle's stop flag, shared by the worker and the application state.
class PluginParamThrottleHandle {
public:
    // Sets the flag and wakes the thread from its sleep.
    void request_stop();
    [[nodiscard]] bool stop_requested() const noexcept { return stop_.load(std::memory_order_acquire); }
    // Sleeps for `period` or until a stop is requested; true when stopped.
    bool sleep_unless_stopped(std::chrono::nanoseconds period);

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// The running thread, owned by the start-up code.
class PluginParamWorker {
public:
    PluginParamWorker(std::shared_ptr<PluginParamThrottleHandle> handle, std::thread thread) noexcept
        : handle_(std::move(handle)), thread_(std::move(thread)) {}
    PluginParamWorker(PluginParamWorker&&) noexcept = default;
    PluginParamWorker& operator=(PluginParamWorker&&) = delete;
    // Requests the stop and joins; a failure inside the thread ended it quietly.
    ~PluginParamWorker();

private:
    std::shared_ptr<PluginParamThrottleHandle> handle_;
    std::thread thread_;
};

// Starts the thread. A thread that cannot be created stops the process with
// "spawn korvanel-plugin-param-throttle thread: {system error}". `period` is
// the cycle; tests shorten it.
[[nodiscard]] PluginParamWorker spawn_plugin_param_throttle(std::shared_ptr<const PluginParamRegistry> registry,
                                                            std::shared_ptr<PluginParamThrottleHandle> handle,
                                                            std::shared_ptr<engine_event::EngineEventSink> sink,
                                                            std::chrono::nanoseconds period = kPluginParamThrottlePeriod);

} // namespace korvanel::plugin_runtime
