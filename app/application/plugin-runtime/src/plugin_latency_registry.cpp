/*
 * Keeps for each source the latency that delay compensation counts with, a bypass flag and, if
 * given, a live report of the plug-in's current latency. A report that differs from the stored
 * value is a pending change; it is listed as often as asked and takes effect only when accepted.
 * The mutex guards the entries, while the reported values are atomics. The effective latencies are
 * summed per instrument into the delay table.
 */
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"

#include <algorithm>
#include <limits>

namespace korvanel::plugin_runtime {

void PluginLatencyRegistry::register_source(AudioSourceId source, std::uint32_t latency_samples,
                                            std::shared_ptr<const daw::plugin_api::LatencyReport> report) {
    const std::lock_guard lock(mutex_);
    // Registering a source again replaces the whole entry, which also resets its bypass flag to
    // false.
    entries_.insert_or_assign(source, Entry{latency_samples, false, std::move(report)});
}

void PluginLatencyRegistry::unregister_source(AudioSourceId source) {
    const std::lock_guard lock(mutex_);
    entries_.erase(source);
}

void PluginLatencyRegistry::set_bypassed(AudioSourceId source, bool bypassed) {
    const std::lock_guard lock(mutex_);
    // A source without an entry is ignored, so a bypass set before the registration is not
    // remembered.
    if (const auto it = entries_.find(source); it != entries_.end()) it->second.bypassed = bypassed;
}

std::uint32_t PluginLatencyRegistry::effective_latency_of(AudioSourceId source) const {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(source);
    // Bypass hides the stored latency without erasing it, so the value counts again once the
    // bypass ends.
    if (it == entries_.end() || it->second.bypassed) return 0;
    return it->second.latency_samples;
}

std::vector<PluginLatencyRegistry::ReportedChange> PluginLatencyRegistry::reported_changes() const {
    std::vector<ReportedChange> changes;
    const std::lock_guard lock(mutex_);
    for (const auto& [source, entry] : entries_) {
        if (!entry.report) continue;
        const std::uint32_t reported = entry.report->samples.load(std::memory_order_acquire);
        // Bypassed sources are listed too, which keeps their stored latency current for the end of
        // the bypass.
        if (reported != entry.latency_samples) changes.push_back({source, reported});
    }
    return changes;
}

void PluginLatencyRegistry::accept_reported(const ReportedChange& change) {
    const std::lock_guard lock(mutex_);
    // The source may have been unregistered since the change was listed; it must not come back as
    // a new entry.
    if (const auto it = entries_.find(change.source); it != entries_.end()) {
        it->second.latency_samples = change.latency_samples;
    }
}

bool PluginLatencyRegistry::has_reported_changes() const {
    const std::lock_guard lock(mutex_);
    return std::ranges::any_of(entries_, [](const auto& item) {
        const Entry& entry = item.second;
        return entry.report && entry.report->samples.load(std::memory_order_acquire) != entry.latency_samples;
    });
}

void PluginLatencyRegistry::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
}

daw::scheduler::SourceDelayMap aggregate_instrument_delays(std::span<const InstrumentChain> chains,
                                                           const PluginLatencyRegistry& registry) {
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    daw::scheduler::SourceDelayMap table;
    for (const InstrumentChain& chain : chains) {
        std::uint32_t total = registry.effective_latency_of(chain.instrument);
        for (const AudioSourceId member : chain.members) {
            const std::uint32_t latency = registry.effective_latency_of(member);
            // Stops at the maximum instead of wrapping: with a total of 4294967000 only 295 more
            // fit, so a latency of 500 gives 4294967295.
            total = latency > max - total ? max : total + latency;
        }
        // A chain without latency gets no row.
        if (total != 0) table.delays.insert_or_assign(chain.instrument, total);
    }
    return table;
}

} // namespace korvanel::plugin_runtime
