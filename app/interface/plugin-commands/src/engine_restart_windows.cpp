/*
 * Retires the open plug-in windows when the audio engine restarts. The returned function prepares
 * the retirement of all windows and hands back a batch; committing that batch queues the release
 * of the window owners until the plug-in retirement queue has drained.
 */
#include "korvanel/plugin_commands/engine_restart_windows.hpp"

#include "korvanel/plugin_window/plugin_window_retirement.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <utility>

namespace korvanel::ui::plugin_commands {

namespace {

class RestartWindowBatch final : public audio_engine::WindowRetirementBatch {
public:
    RestartWindowBatch(plugin_window::PluginWindowRetirement batch, plugin_window::PluginWindowContext windows,
                       std::shared_ptr<daw::engine::PluginRetirementQueue> queue)
        : batch_(std::move(batch)), windows_(std::move(windows)), queue_(std::move(queue)) {}

    // The views closed when the batch was prepared; the factories go after the plug-ins.
    void commit_on_main_thread() override {
        // The owners leave the registry's batch now, while the job that releases them runs later.
        // It holds them itself, so it does not depend on this object still being alive.
        queue_->release_after_drain(
            [app = windows_.app, owners = batch_.take_owners(*windows_.registry)]() mutable {
                (void)plugin_window::release_retired_window_owners_on_main_thread(app, std::move(owners));
            });
    }

private:
    plugin_window::PluginWindowRetirement batch_;
    plugin_window::PluginWindowContext windows_;
    std::shared_ptr<daw::engine::PluginRetirementQueue> queue_;
};

} // namespace

audio_engine::PrepareWindowRetirement engine_restart_window_retirement(
    plugin_window::PluginWindowContext windows, std::shared_ptr<daw::engine::PluginRetirementQueue> queue) {
    // Checked when the function is built, because the closure dereferences the registry and the
    // batch dereferences the queue without a check.
    if (!windows.registry || !queue) daw::core::fatal_invariant("engine restart windows need a registry and a queue");
    return [windows = std::move(windows), queue = std::move(queue)]()
               -> std::expected<std::unique_ptr<audio_engine::WindowRetirementBatch>, daw::audio_api::AudioError> {
        auto batch = plugin_window::prepare_all_retirement(*windows.registry, windows.app);
        if (!batch) return std::unexpected(std::move(batch.error()));
        // Null with no error means there are no windows to retire, so the caller must test the
        // pointer before committing.
        if (batch->entries().empty()) return nullptr;
        // The context and the queue are copied, not moved, so the closure can be called again for
        // a later restart.
        return std::make_unique<RestartWindowBatch>(std::move(*batch), windows, queue);
    };
}

} // namespace korvanel::ui::plugin_commands
