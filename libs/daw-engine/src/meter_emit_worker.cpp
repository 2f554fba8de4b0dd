/*
 * Snapshots the meter registry at an interval and emits the levels as one compact JSON update; a
 * pass that finds no meters emits nothing. The worker's function shares ownership of the registry,
 * so the caller may drop its own pointer.
 */
#include "daw/engine/meter_emit_worker.hpp"

namespace daw::engine {

MeterEmitWorkerHandle spawn_meter_emit_worker(std::shared_ptr<MeterRegistry> registry, EngineEventEmit emit,
                                              std::chrono::nanoseconds interval) {
    auto pass = [registry = std::move(registry), emit = std::move(emit)] {
        const std::vector<TrackMeterValue> values = registry->snapshot_all();
        if (values.empty()) return;
        emit(kMeterUpdateEvent, core::json::to_compact_json(values));
    };
    return MeterEmitWorkerHandle(
        std::make_unique<PeriodicWorker>("korvanel-meter-emit", interval, std::move(pass), "spawn korvanel-meter-emit worker"));
}

} // namespace daw::engine
