#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"

#include <limits>

namespace korvanel::plugin_runtime {

void PluginLatencyRegistry::register_source(AudioSourceId source, std::uint32_t latency_samples) {
    const std::lock_guard lock(mutex_);
    entries_.insert_or_assign(source, Entry{latency_samples, false});
}

void PluginLatencyRegistry::unregister_source(AudioSourceId source) {
    const std::lock_guard lock(mutex_);
    entries_.erase(source);
}

void PluginLatencyRegistry::set_bypassed(AudioSourceId source, bool bypassed) {
    const std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(source); it != entries_.end()) it->second.bypassed = bypassed;
}

std::uint32_t PluginLatencyRegistry::effective_latency_of(AudioSourceId source) const {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(source);
    if (it == entries_.end() || it->second.bypassed) return 0;
    return it->second.latency_samples;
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
            total = latency > max - total ? max : total + latency;
        }
        if (total != 0) table.delays.insert_or_assign(chain.instrument, total);
    }
    return table;
}

} // namespace korvanel::plugin_runtime
