#pragma once
// One send from a track or bus to a return bus. A send is post-fader unless it
// says otherwise.

#include <string>

namespace korvanel::project {

struct SendAmount {
    std::string target_bus_id{};
    float gain_db = 0.0F;
    bool post_fader = true;

    bool operator==(const SendAmount&) const = default;
};

} // namespace korvanel::project
