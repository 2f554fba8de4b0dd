/*
 * Drops one share of a replaced project, which other holders can still keep alive.
 */
#include "korvanel/playback/replaced_project_release.hpp"

#include <thread>

namespace korvanel::playback {

void free_replaced_project(std::shared_ptr<const project::Project> replaced) noexcept {
    std::this_thread::yield();
    replaced.reset();
}

} // namespace korvanel::playback
