#pragma once
// One main-thread job that may change an instance's latency, counted in its
// latency report from when it is posted until it has run or was dropped
// unrun (the count goes with the job). Any thread; moving never counts.

#include "daw/plugin_api/latency_report.hpp"

#include <memory>
#include <utility>

namespace daw::plugin_vst3 {

class LatencyChangeInFlight {
public:
    // Counts nothing without a report.
    explicit LatencyChangeInFlight(std::shared_ptr<plugin_api::LatencyReport> report) noexcept
        : report_(std::move(report)) {
        if (report_) report_->in_flight.fetch_add(1, std::memory_order_acq_rel);
    }
    LatencyChangeInFlight(LatencyChangeInFlight&& other) noexcept : report_(std::move(other.report_)) {}
    LatencyChangeInFlight& operator=(LatencyChangeInFlight&&) = delete;
    LatencyChangeInFlight(const LatencyChangeInFlight&) = delete;
    LatencyChangeInFlight& operator=(const LatencyChangeInFlight&) = delete;
    ~LatencyChangeInFlight() {
        if (report_) report_->in_flight.fetch_sub(1, std::memory_order_acq_rel);
    }

private:
    std::shared_ptr<plugin_api::LatencyReport> report_;
};

} // namespace daw::plugin_vst3
