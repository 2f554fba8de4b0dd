/*
 * Builds the records kept for a plug-in and its opened window, closes views when their owner lets
 * go, and refuses view operations once a retirement has begun.
 */
#include "korvanel/plugin_window/plugin_window_entry.hpp"

#include <utility>

namespace korvanel::plugin_window {

// The handle is closed while it still exists, then freed. It must not be null, as nothing here
// checks it.
void ClosePluginView::operator()(daw::plugin_api::PluginViewHandle* view) const {
    view->close();
    delete view;
}

OpenedPluginWindow OpenedPluginWindow::holding(std::string label, PluginViewPtr view) {
    return OpenedPluginWindow{std::move(label), std::make_shared<PluginViewHolder>(std::move(view)),
                              std::make_shared<WindowClosingFlag>(false)};
}

PluginWindowEntry::PluginWindowEntry(std::string instance_id, std::string track_id,
                                     std::unique_ptr<daw::plugin_api::PluginViewFactory> factory)
    : instance_id(std::move(instance_id)),
      track_id(std::move(track_id)),
      view_factory(std::make_shared<PluginViewFactorySlot>(std::move(factory))) {}

// The returned operation is the lifecycle lock itself. While the caller keeps it, a retirement
// waits before setting `retiring`, so the flag cannot change in the middle of an operation.
std::expected<PluginViewOperation, daw::audio_api::AudioError> PluginWindowEntry::begin_view_operation() {
    PluginViewOperation operation = lifecycle.lock();
    if (operation->retiring) return std::unexpected(daw::audio_api::AudioError::io_error("plugin runtime is retiring"));
    return operation;
}

} // namespace korvanel::plugin_window
