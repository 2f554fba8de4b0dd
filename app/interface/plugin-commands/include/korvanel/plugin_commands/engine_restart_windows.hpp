#pragma once
// The editor windows an engine restart closes. Preparing marks every entry of
// the window registry and closes its floating and inline windows and their
// views on the main thread, waiting for it (each floating window sends its
// "plugin:window-closed"), so no view stays attached to a controller the
// restart tears down; none is prepared when the registry is empty. The commit
// takes the entries out of the registry and hands their view factories to the
// main thread once the retirement queue has released what the old engine
// retired. Prepared and committed on the restart's thread, never the main
// thread; a failed preparation is the retirement's io error and leaves the
// entries usable.

#include "korvanel/audio_engine/engine_restart.hpp"
#include "korvanel/plugin_window/plugin_window_context.hpp"

#include "daw/engine/audio_engine.hpp"

#include <memory>

namespace korvanel::ui::plugin_commands {

[[nodiscard]] audio_engine::PrepareWindowRetirement engine_restart_window_retirement(
    plugin_window::PluginWindowContext windows, std::shared_ptr<daw::engine::PluginRetirementQueue> queue);

} // namespace korvanel::ui::plugin_commands
