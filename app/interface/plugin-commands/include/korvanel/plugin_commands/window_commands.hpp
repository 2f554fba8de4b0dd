#pragma once
// The editor-window commands: "plugin_window_open" and "plugin_inline_attach"
// (on the task pool: they wait for the main thread, and refuse at once with
// "project runtime reset/teardown is in progress" while an engine restart or a
// project-load reset holds or waits for the engine lifecycle lock, which they
// hold for reading until they end); "plugin_window_close" and
// "plugin_inline_detach" (any command thread; a close only asks the window);
// "plugin_window_set_header_state" (the loop thread: it posts, never waits);
// "plugin_window_get_preferences" (the loop thread: the store's memory, never
// its file) and "plugin_window_set_preferences". Window failures come back in
// the display form of the io error ("audio io error: {}").

#include "korvanel/audio_engine/lifecycle_lock.hpp"
#include "korvanel/plugin_window/inline_plugin_window.hpp"
#include "korvanel/plugin_window/plugin_window_context.hpp"
#include "korvanel/plugin_window/plugin_window_header.hpp"
#include "korvanel/plugin_window/plugin_window_prefs.hpp"

#include "daw/core/json_fields.hpp"

#include <expected>
#include <optional>
#include <string>

namespace korvanel::ui::plugin_commands {

namespace json = daw::core::json;

inline constexpr std::string_view kRuntimeResetInProgress = "project runtime reset/teardown is in progress";

// {"instanceId"}
struct PluginWindowTarget {
    std::string instance_id;
};
constexpr auto json_fields(json::Tag<PluginWindowTarget>) {
    return json::fields<PluginWindowTarget>("struct PluginWindowTarget",
                                            json::required("instanceId", &PluginWindowTarget::instance_id));
}

// {"instanceId", "x", "y", "width", "height"}: the rectangle in logical points
// from the top-left of the main window's content area.
struct PluginInlineAttachInput {
    std::string instance_id;
    plugin_window::InlineRect rect;
};
constexpr auto json_fields(json::Tag<PluginInlineAttachInput>) {
    using plugin_window::InlineRect;
    return json::fields<PluginInlineAttachInput>(
        "struct PluginInlineAttachInput", json::required("instanceId", &PluginInlineAttachInput::instance_id),
        json::flattened(&PluginInlineAttachInput::rect, json::required("x", &InlineRect::x),
                        json::required("y", &InlineRect::y), json::required("width", &InlineRect::width),
                        json::required("height", &InlineRect::height)));
}

// {"instanceId", "state"}
struct PluginWindowHeaderStateInput {
    std::string instance_id;
    plugin_window::PluginHeaderState state;
};
constexpr auto json_fields(json::Tag<PluginWindowHeaderStateInput>) {
    return json::fields<PluginWindowHeaderStateInput>(
        "struct PluginWindowHeaderStateInput", json::required("instanceId", &PluginWindowHeaderStateInput::instance_id),
        json::required("state", &PluginWindowHeaderStateInput::state));
}

// {"instanceId", "x", "y" (i32), "width", "height" (u32)}, logical units.
struct PluginWindowPreferencesInput {
    std::string instance_id;
    plugin_window::PluginWindowPrefs prefs;
};
constexpr auto json_fields(json::Tag<PluginWindowPreferencesInput>) {
    using plugin_window::PluginWindowPrefs;
    return json::fields<PluginWindowPreferencesInput>(
        "struct PluginWindowPreferencesInput", json::required("instanceId", &PluginWindowPreferencesInput::instance_id),
        json::flattened(&PluginWindowPreferencesInput::prefs, json::required("x", &PluginWindowPrefs::x),
                        json::required("y", &PluginWindowPrefs::y), json::required("width", &PluginWindowPrefs::width),
                        json::required("height", &PluginWindowPrefs::height)));
}

// Errors: the refusal above, "plugin not registered: {instance id}", the window's.
[[nodiscard]] std::expected<void, std::string> plugin_window_open(audio_engine::LifecycleLock& lifecycle,
                                                                  const plugin_window::PluginWindowContext& windows,
                                                                  const PluginWindowTarget& target);
void plugin_window_close(const plugin_window::PluginWindowContext& windows, const PluginWindowTarget& target);

[[nodiscard]] std::expected<void, std::string> plugin_inline_attach(audio_engine::LifecycleLock& lifecycle,
                                                                    const plugin_window::PluginWindowContext& windows,
                                                                    const PluginInlineAttachInput& input);
[[nodiscard]] std::expected<void, std::string> plugin_inline_detach(const plugin_window::PluginWindowContext& windows,
                                                                    const PluginWindowTarget& target);

void plugin_window_set_header_state(const plugin_window::PluginWindowContext& windows,
                                    PluginWindowHeaderStateInput input);

// The rectangle as {"x", "y", "width", "height"}, or none (written as null).
[[nodiscard]] std::optional<plugin_window::PluginWindowPrefs> plugin_window_get_preferences(
    const plugin_window::PluginWindowPrefsStore& store, const PluginWindowTarget& target);
// "out of reasonable bounds: x={} y={} w={} h={}" outside the valid ranges, storing nothing.
[[nodiscard]] std::expected<void, std::string> plugin_window_set_preferences(
    plugin_window::PluginWindowPrefsStore& store, const PluginWindowPreferencesInput& input);

} // namespace korvanel::ui::plugin_commands
