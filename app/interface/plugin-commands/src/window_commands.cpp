/*
 * Opens, attaches and closes plug-in windows, and handles their header state and preferences. The
 * window calls work on a source id hashed from the instance id, while header state and preferences
 * are kept under the id text itself. The two commands that bring a window up hold the lifecycle
 * lock for reading until they return; the others do not take it here.
 */
#include "korvanel/plugin_commands/window_commands.hpp"

#include "korvanel/plugin_window/floating_plugin_window.hpp"

#include "daw/core/stable_hash.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace korvanel::ui::plugin_commands {

namespace {

daw::core::AudioSourceId source_of(const std::string& instance_id) {
    return {daw::core::stable_hash_u64(instance_id)};
}

// The lifecycle lock for reading, never waited for: a restart or a reset
// holding or wanting it makes the command fail at once instead of queueing.
std::expected<std::shared_lock<audio_engine::LifecycleLock>, std::string> try_read(
    audio_engine::LifecycleLock& lifecycle) {
    // Shared ownership lets several window commands run side by side; only a holder for writing,
    // such as the reset for a project load, shuts them out.
    std::shared_lock lock(lifecycle, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(std::string(kRuntimeResetInProgress));
    // The lock moves to the caller inside the result and is released when that result is
    // destroyed, so callers have to keep it in a named variable for as long as they need it.
    return lock;
}

// Turns the audio error into its display text and leaves a success as it is, so that the window
// commands share one error type.
std::expected<void, std::string> shown(std::expected<void, daw::audio_api::AudioError> result) {
    if (!result) return std::unexpected(result.error().display());
    return {};
}

} // namespace

std::expected<void, std::string> plugin_window_open(audio_engine::LifecycleLock& lifecycle,
                                                    const plugin_window::PluginWindowContext& windows,
                                                    const PluginWindowTarget& target) {
    const auto held = try_read(lifecycle);
    if (!held) return std::unexpected(held.error());
    const auto id = source_of(target.instance_id);
    // Looked up under the lifecycle lock, so a project reset cannot come between finding the entry
    // and opening the window. The entry also supplies the track id that the window needs.
    const auto entry = windows.registry->get(id);
    if (!entry) return std::unexpected("plugin not registered: " + target.instance_id);
    return shown(plugin_window::open_plugin_window(windows, id, entry->track_id, 0));
}

void plugin_window_close(const plugin_window::PluginWindowContext& windows, const PluginWindowTarget& target) {
    plugin_window::close_plugin_window(windows, source_of(target.instance_id));
}

std::expected<void, std::string> plugin_inline_attach(audio_engine::LifecycleLock& lifecycle,
                                                      const plugin_window::PluginWindowContext& windows,
                                                      const PluginInlineAttachInput& input) {
    const auto held = try_read(lifecycle);
    if (!held) return std::unexpected(held.error());
    // There is no registry check of its own here, unlike in plugin_window_open; what happens with
    // an unknown id is up to the attach call.
    return shown(plugin_window::attach_inline_plugin_window(windows, source_of(input.instance_id), input.rect));
}

std::expected<void, std::string> plugin_inline_detach(const plugin_window::PluginWindowContext& windows,
                                                      const PluginWindowTarget& target) {
    // Without the lifecycle lock, a reset in progress does not turn a detach away with the busy
    // error.
    return shown(plugin_window::detach_inline_plugin_window(windows, source_of(target.instance_id)));
}

void plugin_window_set_header_state(const plugin_window::PluginWindowContext& windows,
                                    PluginWindowHeaderStateInput input) {
    windows.headers->set_state(windows.app, std::move(input.instance_id), std::move(input.state));
}

std::optional<plugin_window::PluginWindowPrefs> plugin_window_get_preferences(
    const plugin_window::PluginWindowPrefsStore& store, const PluginWindowTarget& target) {
    // The key is the id text as given, the same one plugin_window_set_preferences stores under,
    // and not the hash.
    return store.get(target.instance_id);
}

std::expected<void, std::string> plugin_window_set_preferences(plugin_window::PluginWindowPrefsStore& store,
                                                               const PluginWindowPreferencesInput& input) {
    const plugin_window::PluginWindowPrefs& prefs = input.prefs;
    // Checked before the store is touched, so refused bounds leave the saved preferences as they
    // were. The error repeats all four numbers, since the check does not say which one failed.
    if (!prefs.in_valid_ranges()) {
        return std::unexpected("out of reasonable bounds: x=" + std::to_string(prefs.x) + " y=" + std::to_string(prefs.y) +
                               " w=" + std::to_string(prefs.width) + " h=" + std::to_string(prefs.height));
    }
    store.set(input.instance_id, prefs);
    return {};
}

} // namespace korvanel::ui::plugin_commands
