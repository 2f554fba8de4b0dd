#pragma once
// What the editor-window operations work with: the main thread and the window
// host, the registry of window entries, the header bars, the saved window
// rectangles (none when the store could not be made: windows then open and
// close without one) and where the window events go. A copyable value; the
// objects it shares are used from any thread as their own headers say.

#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_header.hpp"
#include "korvanel/plugin_window/plugin_window_prefs.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"

#include "korvanel/engine_event/engine_event_sink.hpp"

#include <memory>
#include <string>

namespace korvanel::plugin_window {

struct PluginWindowContext {
    PluginWindowApp app;
    std::shared_ptr<PluginWindowRegistry> registry;
    std::shared_ptr<PluginWindowHeaders> headers;
    std::shared_ptr<PluginWindowPrefsStore> prefs; // may be null
    std::shared_ptr<engine_event::EngineEventSink> events;
};

// "plugin-{source id}" and "plugin-inline-{source id}".
[[nodiscard]] std::string floating_window_label(AudioSourceId id);
[[nodiscard]] std::string inline_window_label(AudioSourceId id);

} // namespace korvanel::plugin_window
