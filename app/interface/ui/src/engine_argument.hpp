#pragma once
// The engine worker's handle, as the engine, transport and MIDI recording
// commands take it from the registered state.

#include "korvanel/ui/command_context.hpp"

#include "korvanel/engine_worker/engine.hpp"

namespace korvanel::ui::commands {

inline constexpr auto engine_handle = args::state<engine_worker::Engine>("engine");

} // namespace korvanel::ui::commands
