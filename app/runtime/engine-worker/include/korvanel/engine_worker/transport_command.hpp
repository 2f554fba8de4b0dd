#pragma once
// The playback session's transport requests, as the engine worker carries
// them to the session: the session's own command type, named here so the
// worker's commands and ports read in their own namespace.

#include "korvanel/playback/transport_command.hpp"

namespace korvanel::engine_worker {

namespace transport_command = playback::transport_command;
using playback::TransportCommand;

} // namespace korvanel::engine_worker
