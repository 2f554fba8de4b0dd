/*
 * Picks the archive capture a project save uses: the live one, sharing ownership of the bridge
 * registry, when that registry is registered as state, and otherwise an inactive one, so the
 * result is never null.
 */
#include "korvanel/bootstrap/ara_archive_capture_state.hpp"

#include "korvanel/ara_archive_capture/ara_archive_capture.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"

namespace korvanel::bootstrap {

std::shared_ptr<persistence::ProjectArchiveCapture> ara_archive_capture_state(const shell::AppHandle& app) {
    if (auto registry = app.try_state<ara_bridge_registry::AraBridgeRuntimeRegistry>()) {
        return std::make_shared<ara_archive_capture::LiveAraArchiveCapture>(std::move(registry));
    }
    return std::make_shared<persistence::InactiveAraArchiveCapture>();
}

} // namespace korvanel::bootstrap
