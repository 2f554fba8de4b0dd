/*
 * Keeps the autosave interval and retention as process-wide atomics that can be read and changed
 * from different threads.
 */
#include "korvanel/recovery/autosave_settings.hpp"

#include <algorithm>

namespace korvanel::recovery {
namespace {

std::atomic<std::uint64_t> interval_secs{default_autosave_interval_secs};
std::atomic<std::uint64_t> retention_count{default_autosave_retention};

} // namespace

std::uint64_t autosave_interval_secs() noexcept { return interval_secs.load(); }
std::uint64_t autosave_retention() noexcept { return retention_count.load(); }

void configure_autosave(std::uint64_t interval, std::uint64_t retention) noexcept {
    // Out-of-range values are pulled to the nearest bound: an interval of 5 becomes 10, a
    // retention of 0 becomes 1.
    interval_secs.store(std::clamp<std::uint64_t>(interval, 10, 600));
    retention_count.store(std::clamp<std::uint64_t>(retention, 1, 20));
}

} // namespace korvanel::recovery
