#pragma once
// The MIDI message kind of a controller lane ("cc", "pitchBend",
// "channelAftertouch"), shared by clip lanes, track lanes and recorded values.

#include <cstdint>

namespace korvanel::project {

enum class MessageType : std::uint8_t { Cc, PitchBend, ChannelAftertouch };

} // namespace korvanel::project
