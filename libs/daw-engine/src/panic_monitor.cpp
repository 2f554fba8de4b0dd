/*
 * Watches a panic counter per plugin instance and reports when it rises. A periodic worker copies
 * the registry's entries, compares each count with the last one seen, and sends a crash report,
 * followed by one auto-bypass report when the count passes the limit. It only reports; acting on a
 * bypass is left to the receiver of the report.
 */
#include "daw/engine/panic_monitor.hpp"

namespace daw::engine {

namespace {
constexpr std::uint32_t kAutoBypassPanics = 2; // more than this many bypasses the instance
} // namespace

void PanicMonitorRegistry::register_instance(std::string instance_id, std::string track_id, std::string display_label,
                                             plugin_api::PanicCounterHandle counter) {
    auto entry = std::make_shared<PanicEntry>();
    entry->track_id = std::move(track_id);
    entry->display_label = std::move(display_label);
    entry->counter = std::move(counter);
    std::lock_guard lock(mutex_);
    // Registering an id again replaces its entry and so forgets what was seen. A poll that already
    // holds the old entry finishes with that one.
    entries_[std::move(instance_id)] = std::move(entry);
}

void PanicMonitorRegistry::unregister(const std::string& instance_id) {
    std::lock_guard lock(mutex_);
    entries_.erase(instance_id);
}

void PanicMonitorRegistry::reset(const std::string& instance_id) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(instance_id);
    if (found == entries_.end()) return;
    PanicEntry& entry = *found->second;
    // The counter and `last_seen` go back together: with `last_seen` left at 3, the next three
    // panics would go unreported.
    if (entry.counter) entry.counter->store(0, std::memory_order_relaxed);
    entry.last_seen.store(0, std::memory_order_relaxed);
    entry.auto_bypassed.store(false, std::memory_order_relaxed);
}

void PanicMonitorRegistry::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::vector<std::pair<std::string, std::shared_ptr<PanicEntry>>> PanicMonitorRegistry::entries() const {
    std::lock_guard lock(mutex_);
    // Returns a copy that shares the entries, so the reports are sent without the lock held and a
    // sink may call back into the registry.
    return {entries_.begin(), entries_.end()};
}

namespace panic_monitor {

void poll_registry(const PanicMonitorRegistry& registry, const PanicReportSink& report) {
    for (const auto& [instance_id, entry] : registry.entries()) {
        // An auto-bypassed entry stays quiet, whatever its count, until `reset`.
        if (entry->auto_bypassed.load(std::memory_order_relaxed) || !entry->counter) continue;
        const std::uint32_t count = entry->counter->load(std::memory_order_relaxed);
        const std::uint32_t seen = entry->last_seen.load(std::memory_order_relaxed);
        // Panics between two polls become one report carrying the total.
        if (count <= seen) continue;
        entry->last_seen.store(count, std::memory_order_relaxed);
        report(InstanceCrashedReport{instance_id, entry->track_id,
                                     "process_audio panic / Err (" + std::to_string(count) + ")", count});
        // True only for the poll that crosses the limit: 1 to 4 bypasses, 0 to 2 does not. The
        // exchange keeps two concurrent polls from both reporting it.
        if (seen <= kAutoBypassPanics && count > kAutoBypassPanics &&
            !entry->auto_bypassed.exchange(true, std::memory_order_relaxed)) {
            report(AutoBypassedReport{instance_id, entry->track_id, entry->display_label, count});
        }
    }
}

} // namespace panic_monitor

PanicMonitorHandle spawn_panic_monitor_thread(std::shared_ptr<PanicMonitorRegistry> registry, PanicReportSink report,
                                              std::chrono::nanoseconds interval) {
    auto pass = [registry = std::move(registry), report = std::move(report)] {
        panic_monitor::poll_registry(*registry, report);
    };
    return PanicMonitorHandle(std::make_unique<PeriodicWorker>("korvanel-panic-monitor", interval, std::move(pass),
                                                               "spawn korvanel-panic-monitor thread"));
}

} // namespace daw::engine
