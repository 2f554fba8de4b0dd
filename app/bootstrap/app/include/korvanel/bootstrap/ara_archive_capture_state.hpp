#pragma once
// The project save gate's ARA archive capture port as start-up registers it:
// the live capture over the application's bridge registry, or, in a build
// whose start-up registers no registry, the inactive port that keeps every
// stored archive. Main thread, during start-up.

#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/shell/app_handle.hpp"

#include <memory>

namespace korvanel::bootstrap {

[[nodiscard]] std::shared_ptr<persistence::ProjectArchiveCapture> ara_archive_capture_state(
    const shell::AppHandle& app);

} // namespace korvanel::bootstrap
