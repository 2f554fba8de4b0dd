/*
 * Builds the master bus that a new project model starts out with.
 */
#include "korvanel/project/bus_track.hpp"

namespace korvanel::project {

BusTrack BusTrack::default_master() {
    return BusTrack{.id = "__master__", .name = "Master", .color = "#888888", .role = MasterRole{}};
}

} // namespace korvanel::project
