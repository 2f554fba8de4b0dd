#pragma once
// A controller lane shown on a MIDI or instrument track (no events of its own;
// a clip's events are in its clip lanes). ccNumber is kept for every kind.

#include "korvanel/project/message_type.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korvanel::project {

struct TrackCcLane {
    std::string id{};
    MessageType message_type = MessageType::Cc;
    std::uint8_t cc_number = 0;
    std::optional<std::string> label{};

    bool operator==(const TrackCcLane&) const = default;
};

} // namespace korvanel::project
