#pragma once
// The MIDI message kind of a controller lane ("cc", "pitchBend",
// "channelAftertouch"), shared by clip lanes, track lanes and recorded values.

#include "daw/core/json_read.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace korvanel::project {

namespace json = daw::core::json;

enum class MessageType : std::uint8_t { Cc, PitchBend, ChannelAftertouch };

constexpr std::array<std::string_view, 3> json_enum_names(json::Tag<MessageType>) {
    return {"cc", "pitchBend", "channelAftertouch"};
}

} // namespace korvanel::project
