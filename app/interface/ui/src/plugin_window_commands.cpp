/*
 * Adapts the editor window commands: opening and closing, attaching inside a given rectangle and
 * detaching, header state, and saved window rectangles. The handlers that act on a window go
 * through the shared window context, while the two preference commands touch the preferences store
 * alone. Saving a rectangle therefore does not by itself move a window through this code. Each one
 * wraps the instance id, with any further values, in the argument struct of its target function.
 */
#include "korvanel/ui/plugin_window_commands.hpp"

#include "plugin_state_arguments.hpp"

#include "korvanel/plugin_commands/window_commands.hpp"

#include <cstdint>
#include <string>

namespace korvanel::ui::commands {
namespace {

using plugin_commands::PluginWindowTarget;
using plugin_window::PluginWindowContext;
using plugin_window::PluginWindowPrefsStore;

} // namespace

// Opening hands over audio.lifecycle_lock() ahead of the windows, as the inline attach does.
// Closing, detaching and setting the header take no audio state at all.
void plugin_window_open(CommandContext& call) {
    call.take(args::app, audio_state, window_registry, instance_id)
        .answer([](const shell::AppHandle&, audio_engine::AudioEngineState& audio, const PluginWindowContext& windows,
                   std::string id) {
            return plugin_commands::plugin_window_open(audio.lifecycle_lock(), windows, {std::move(id)});
        });
}

// The lambda returns nothing, so the answer carries no result from the close.
void plugin_window_close(CommandContext& call) {
    call.take(args::app, window_registry, instance_id)
        .answer([](const shell::AppHandle&, const PluginWindowContext& windows, std::string id) {
            plugin_commands::plugin_window_close(windows, {std::move(id)});
        });
}

// The four numbers are all doubles, so their order in take, in the lambda and in the inner braces
// must agree: x, y, width, height. A swap would still compile and give a wrong rectangle.
void plugin_inline_attach(CommandContext& call) {
    call.take(args::app, audio_state, window_registry, instance_id, args::required<double>("x"),
              args::required<double>("y"), args::required<double>("width"), args::required<double>("height"))
        .answer([](const shell::AppHandle&, audio_engine::AudioEngineState& audio, const PluginWindowContext& windows,
                   std::string id, double x, double y, double width, double height) {
            return plugin_commands::plugin_inline_attach(audio.lifecycle_lock(), windows,
                                                         {std::move(id), {x, y, width, height}});
        });
}

void plugin_inline_detach(CommandContext& call) {
    call.take(args::app, window_registry, instance_id)
        .answer([](const shell::AppHandle&, const PluginWindowContext& windows, std::string id) {
            return plugin_commands::plugin_inline_detach(windows, {std::move(id)});
        });
}

// The position is signed and the size unsigned: an x of -1200 can be stored, while a negative
// width has no representation here.
void plugin_window_set_preferences(CommandContext& call) {
    call.take(window_prefs, instance_id, args::required<std::int32_t>("x"), args::required<std::int32_t>("y"),
              args::required<std::uint32_t>("width"), args::required<std::uint32_t>("height"))
        .answer([](PluginWindowPrefsStore& store, std::string id, std::int32_t x, std::int32_t y, std::uint32_t width,
                   std::uint32_t height) {
            return plugin_commands::plugin_window_set_preferences(store, {std::move(id), {x, y, width, height}});
        });
}

void plugin_window_get_preferences(CommandContext& call) {
    call.take(window_prefs, instance_id).answer([](const PluginWindowPrefsStore& store, std::string id) {
        return plugin_commands::plugin_window_get_preferences(store, PluginWindowTarget{std::move(id)});
    });
}

// The header state comes before the window context in take, and the lambda's parameters keep that
// order.
void plugin_window_set_header_state(CommandContext& call) {
    call.take(args::app, instance_id, args::required<plugin_window::PluginHeaderState>("state"), window_registry)
        .answer([](const shell::AppHandle&, std::string id, plugin_window::PluginHeaderState state,
                   const PluginWindowContext& windows) {
            plugin_commands::plugin_window_set_header_state(windows, {std::move(id), std::move(state)});
        });
}

} // namespace korvanel::ui::commands
