#pragma once
// Test double of the engine event sink: keeps every plug-in event with the
// role and OS name of the thread that emitted it; any thread may emit while
// the test waits for a number of events.

#include "korvanel/engine_event/engine_event_sink.hpp"

#include "daw/core/thread_name.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace korvanel::plugin_runtime::testing {

class RecordingEventSink final : public engine_event::EngineEventSink {
public:
    void emit(const engine_event::EngineEvent& event) override {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::get<engine_event::EngineEvent::Plugin>(event.value).event);
        role_ = daw::core::current_thread_role();
        os_name_ = daw::core::current_os_thread_name();
        arrived_.notify_all();
    }

    [[nodiscard]] std::vector<engine_event::PluginEvent> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<engine_event::PluginEvent> take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    // True when at least `count` events are held within the time.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }
    [[nodiscard]] std::pair<std::string, std::string> last_thread() const {
        const std::lock_guard lock(mutex_);
        return {role_, os_name_};
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<engine_event::PluginEvent> events_;
    std::string role_;
    std::string os_name_;
};

} // namespace korvanel::plugin_runtime::testing
