#pragma once
// The window record of one plug-in instance with an editor: its view factory,
// its floating (`opened`) and inline window, and the lifecycle mark that keeps
// new editors out while the instance is retired. Slots are reached under their
// own mutexes from any thread; the views and the factory inside are called and
// released on the main thread only. Lock order: `lifecycle`, `view_factory`,
// `inline_window`, `opened`.

#include "daw/audio_api/audio_error.hpp"
#include "daw/core/guarded.hpp"
#include "daw/plugin_api/plugin_view.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace korvanel::plugin_window {

using daw::core::Guarded;

// Releasing a view closes it first, so a view dropped anywhere (a reply nobody
// waits for any more) is still closed exactly as an explicit close would.
struct ClosePluginView {
    void operator()(daw::plugin_api::PluginViewHandle* view) const;
};
using PluginViewPtr = std::unique_ptr<daw::plugin_api::PluginViewHandle, ClosePluginView>;

// Empty once closed: whoever empties it closes the view.
using PluginViewHolder = Guarded<PluginViewPtr>;
// Empty: the plug-in has no editor, or the factory was released.
using PluginViewFactorySlot = Guarded<std::unique_ptr<daw::plugin_api::PluginViewFactory>>;
// False at creation; set true once, when the window starts closing.
using WindowClosingFlag = std::atomic<bool>;

struct OpenedPluginWindow {
    std::string label;
    std::shared_ptr<PluginViewHolder> view;
    std::shared_ptr<WindowClosingFlag> closing;

    // A record for the window `label` showing `view`, not closing.
    [[nodiscard]] static OpenedPluginWindow holding(std::string label, PluginViewPtr view);
};

struct PluginWindowLifecycle {
    bool retiring = false;
};

// Held while a view operation runs; marking the entry for retirement waits for it.
using PluginViewOperation = Guarded<PluginWindowLifecycle>::Access<PluginWindowLifecycle>;

struct PluginWindowEntry {
    PluginWindowEntry(std::string instance_id, std::string track_id,
                      std::unique_ptr<daw::plugin_api::PluginViewFactory> factory);

    const std::string instance_id;
    const std::string track_id; // kept, not used by window code
    const std::shared_ptr<PluginViewFactorySlot> view_factory;
    Guarded<std::optional<OpenedPluginWindow>> opened;
    Guarded<std::optional<OpenedPluginWindow>> inline_window;
    Guarded<PluginWindowLifecycle> lifecycle;

    // The held lifecycle guard; io error "plugin runtime is retiring" while the
    // entry is marked for retirement.
    [[nodiscard]] std::expected<PluginViewOperation, daw::audio_api::AudioError> begin_view_operation();
};

} // namespace korvanel::plugin_window
