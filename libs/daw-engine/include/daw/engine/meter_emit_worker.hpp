#pragma once
// The thread "korvanel-meter-emit": every 33 ms it takes a snapshot of the
// meter registry and, when the registry holds any cell, emits the event
// "audio:meter-update" with the readings as one JSON array through the
// emit callback (which must not block long; what it does with a failure is
// its own business). Dropping the handle stops and joins the thread after one
// last emission. The callback runs on the worker thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "daw/engine/meter_registry.hpp"
#include "daw/engine/periodic_worker.hpp"

namespace daw::engine {

inline constexpr std::string_view kMeterUpdateEvent = "audio:meter-update";
inline constexpr std::chrono::milliseconds kMeterEmitInterval{33};

// (event name, JSON text of the payload)
using EngineEventEmit = std::function<void(std::string_view event, std::string_view payload_json)>;

class MeterEmitWorkerHandle {
public:
    explicit MeterEmitWorkerHandle(std::unique_ptr<PeriodicWorker> worker) : worker_(std::move(worker)) {}

private:
    std::unique_ptr<PeriodicWorker> worker_;
};

// Fatal "spawn korvanel-meter-emit worker" when the thread cannot start.
[[nodiscard]] MeterEmitWorkerHandle spawn_meter_emit_worker(std::shared_ptr<MeterRegistry> registry,
                                                            EngineEventEmit emit,
                                                            std::chrono::nanoseconds interval = kMeterEmitInterval);

} // namespace daw::engine
