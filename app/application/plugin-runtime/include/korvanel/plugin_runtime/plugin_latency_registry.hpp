#pragma once
// The latency each live plug-in instance reported when it was activated, with
// its bypass state and, for a plug-in whose latency may change while it runs,
// what it reports now; and the delay table built from it: per instrument, the sum
// of the effective latencies of the instrument and its chain members (0 for a
// bypassed or unknown source), saturating at 4294967295; instruments whose sum
// is 0 are left out. Any thread but the audio thread; one mutex, held only
// inside one operation.

#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

#include "daw/core/source_id.hpp"
#include "daw/plugin_api/latency_report.hpp"
#include "daw/scheduler/delay_compensation.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace korvanel::plugin_runtime {

class PluginLatencyRegistry {
public:
    // Inserts or replaces the source's entry, not bypassed; `report` is what
    // the instance reports later, when it can change.
    void register_source(AudioSourceId source, std::uint32_t latency_samples,
                         std::shared_ptr<const daw::plugin_api::LatencyReport> report = nullptr);
    // Nothing when the source has no entry.
    void unregister_source(AudioSourceId source);
    // Changes an existing entry only; an unknown source is not added.
    void set_bypassed(AudioSourceId source, bool bypassed);
    [[nodiscard]] std::uint32_t effective_latency_of(AudioSourceId source) const;
    void clear();

    struct ReportedChange {
        AudioSourceId source;
        std::uint32_t latency_samples = 0;
        bool operator==(const ReportedChange&) const = default;
    };
    // Every entry whose instance reports another latency now, with it. The
    // entries keep theirs until `accept_reported` says the new one is in use.
    [[nodiscard]] std::vector<ReportedChange> reported_changes() const;
    // The entry takes the latency (an entry gone meanwhile stays gone).
    void accept_reported(const ReportedChange& change);
    // Whether `reported_changes` would answer any.
    [[nodiscard]] bool has_reported_changes() const;

private:
    struct Entry {
        std::uint32_t latency_samples = 0;
        bool bypassed = false;
        std::shared_ptr<const daw::plugin_api::LatencyReport> report;
    };
    mutable std::mutex mutex_;
    std::unordered_map<AudioSourceId, Entry> entries_;
};

// In the order given; a repeated instrument keeps the later non-zero total.
// Each lookup locks the registry on its own.
[[nodiscard]] daw::scheduler::SourceDelayMap aggregate_instrument_delays(std::span<const InstrumentChain> chains,
                                                                         const PluginLatencyRegistry& registry);

} // namespace korvanel::plugin_runtime
