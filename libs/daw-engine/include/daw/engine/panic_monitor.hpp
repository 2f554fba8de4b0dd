#pragma once
// The plug-in panic monitor: the table of watched plug-in instances, each with
// the panic counter its chain or node raises on the audio thread whenever the
// instance's processing fails, and the thread "korvanel-panic-monitor", which
// polls the counters every 100 ms. Every rise is reported as an instance crash
// (plug-in event 7); the first time an instance passes two panics it is also
// reported as auto-bypassed (event 9), and then stays silent until it is reset.
// The registry's mutex is held only while the entries are copied, so command
// threads never wait for a report; reports run on the polling thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "daw/engine/periodic_worker.hpp"
#include "daw/plugin_api/panic_counter.hpp"

namespace daw::engine {

struct PanicEntry {
    std::string track_id;
    std::string display_label;
    plugin_api::PanicCounterHandle counter;
    std::atomic<std::uint32_t> last_seen{0}; // written by the poll and by resets
    std::atomic<bool> auto_bypassed{false};
};

// Event 7, "plugin:instance-crashed".
struct InstanceCrashedReport {
    static constexpr std::uint8_t kKind = 7;
    std::string instance_id;
    std::string track_id;
    std::string message; // "process_audio panic / Err ({})" with the count
    std::uint32_t panic_count = 0;
    friend bool operator==(const InstanceCrashedReport&, const InstanceCrashedReport&) = default;
};

// Event 9, "plugin:auto-bypassed".
struct AutoBypassedReport {
    static constexpr std::uint8_t kKind = 9;
    std::string instance_id;
    std::string track_id;
    std::string display_label;
    std::uint32_t final_panic_count = 0;
    friend bool operator==(const AutoBypassedReport&, const AutoBypassedReport&) = default;
};

using PanicReport = std::variant<InstanceCrashedReport, AutoBypassedReport>;
using PanicReportSink = std::function<void(PanicReport report)>;

class PanicMonitorRegistry {
public:
    // Watches the instance; an entry with the same instance id is replaced.
    void register_instance(std::string instance_id, std::string track_id, std::string display_label,
                           plugin_api::PanicCounterHandle counter);
    void unregister(const std::string& instance_id);
    // The counter, last seen and auto-bypassed back to 0, 0 and false.
    void reset(const std::string& instance_id);
    void clear();

    // A copy of the entries, in the table's order.
    [[nodiscard]] std::vector<std::pair<std::string, std::shared_ptr<PanicEntry>>> entries() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<PanicEntry>> entries_;
};

namespace panic_monitor {
// One pass over the registry, reporting every rise since the last pass.
void poll_registry(const PanicMonitorRegistry& registry, const PanicReportSink& report);
} // namespace panic_monitor

inline constexpr std::chrono::milliseconds kPanicMonitorInterval{100};

class PanicMonitorHandle {
public:
    explicit PanicMonitorHandle(std::unique_ptr<PeriodicWorker> worker) : worker_(std::move(worker)) {}

private:
    std::unique_ptr<PeriodicWorker> worker_;
};

// Fatal "spawn korvanel-panic-monitor thread" when the thread cannot start.
[[nodiscard]] PanicMonitorHandle spawn_panic_monitor_thread(std::shared_ptr<PanicMonitorRegistry> registry,
                                                            PanicReportSink report,
                                                            std::chrono::nanoseconds interval = kPanicMonitorInterval);

} // namespace daw::engine
