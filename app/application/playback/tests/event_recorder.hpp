/*
 * Appends each emitted event to a list under a mutex, so that a test can afterwards copy out,
 * through the template query, the payloads of one variant alternative in arrival order.
 */
#pragma once
// An engine event sink for tests that keeps every event in emit order.

#include "korvanel/engine_event/engine_event_sink.hpp"

#include <mutex>
#include <variant>
#include <vector>

namespace korvanel::playback::testing {

class RecordingEventSink final : public engine_event::EngineEventSink {
public:
    void emit(const engine_event::EngineEvent& event) override {
        const std::scoped_lock lock(mutex_);
        events.push_back(event);
    }

    template <typename Alternative>
    [[nodiscard]] std::vector<Alternative> of() const {
        const std::scoped_lock lock(mutex_);
        std::vector<Alternative> found;
        for (const auto& event : events) {
            if (const auto* alternative = std::get_if<Alternative>(&event.value)) found.push_back(*alternative);
        }
        return found;
    }

    // Direct reads take no lock, so they belong after the emitting side has finished.
    std::vector<engine_event::EngineEvent> events;

private:
    mutable std::mutex mutex_;
};

} // namespace korvanel::playback::testing
