/*
 * Shows a plugin's view inside the main window, in a rectangle given relative to that window's
 * content, and moves or closes it later. Attaching first closes the plugin's floating window, then
 * either moves the inline window already there or builds one, opens the view in it, places it and
 * records it. Placing reads the main window's geometry and the view's wishes in one main-thread
 * job, then computes window and view sizes: a fixed-size view is centred, a resizable one fills
 * the rectangle. Views are closed before the windows that hold them.
 */
#include "korvanel/plugin_window/inline_plugin_window.hpp"

#include "korvanel/plugin_window/main_thread_release.hpp"
#include "korvanel/plugin_window/plugin_view_close.hpp"
#include "korvanel/plugin_window/plugin_view_open.hpp"
#include "korvanel/plugin_window/plugin_view_resize.hpp"

#include "window_steps.hpp"

#include "daw/core/number_display.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace korvanel::plugin_window {

namespace {

using daw::audio_api::AudioError;

constexpr MainThreadJobTexts kQueryViewTexts{"run_on_main_thread (query plugin view): ",
                                             "main thread query reply channel closed: "};

// The rectangle on the screen and what the view asks for, read together on
// the main thread.
struct ViewLayout {
    // In logical units, together with the scale it was computed with.
    LogicalInlineRect logical;
    std::uint32_t width = 0; // physical pixels, as the view asks
    std::uint32_t height = 0;
    // An empty holder leaves this true and both sides 0, so the window then simply takes the whole
    // rectangle.
    bool can_resize = true;
};

// Main thread.
MainWindowGeometry main_window_geometry(PluginWindowHost& host) {
    // Either part may hold an error. `inline_logical_rect` replaces a missing scale by 1 but fails
    // on a missing position.
    return MainWindowGeometry{host.scale_factor("main"), host.inner_position("main")};
}

// One axis of the placement: the window's logical size and the view's
// physical one.
struct AxisFit {
    double window = 0.0;
    std::uint32_t view = 0;
};

// A fixed view keeps the pixels it asked for and the window shrinks to fit it; otherwise both take
// the whole side. For a side of 400 units at scale 2 and a request of 500 pixels, fixed gives a
// window of 250 and a view of 500, not fixed gives 400 and 800.
AxisFit fit_axis(double rect_size, std::uint32_t requested, double scale, bool fixed) {
    if (fixed) {
        // At least one unit: 1 pixel at scale 4 would be only 0.25.
        const double wanted = std::max(static_cast<double>(requested) / scale, 1.0);
        // The window never takes more than the rectangle, apart from rounding, while the view
        // keeps its pixels: 100 units at scale 2 with 500 pixels requested give a window of 100
        // and a view of 500.
        return {std::max(1.0, std::round(std::min(rect_size, wanted))), requested};
    }
    const double pixels = std::round(rect_size * scale);
    // Limited before the cast, because converting a double outside the range of the integer type
    // is undefined. The lower bound keeps the view at least one pixel wide.
    const double limited = std::clamp(pixels, 1.0, double{std::numeric_limits<std::uint32_t>::max()});
    return {rect_size, static_cast<std::uint32_t>(limited)};
}

} // namespace

// Moves the rectangle from the main window's content to the screen. The inner position is physical
// and is divided by the scale first: content at 300 pixels, scale 1.5 and `rect.x` 20 give 220.
// Width and height are logical already and stay as they are.
std::expected<LogicalInlineRect, AudioError> inline_logical_rect(const MainWindowGeometry& main, const InlineRect& rect) {
    // Has to come before the size check, which NaN would pass because it compares false with
    // everything.
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height)) {
        return std::unexpected(AudioError::io_error("inline rect contains non-finite value"));
    }
    if (rect.width < kMinimumInlineSide || rect.height < kMinimumInlineSide) {
        return std::unexpected(AudioError::io_error("inline rect is too small: " + daw::core::display_number(rect.width) +
                                                    "x" + daw::core::display_number(rect.height)));
    }
    double scale = main.scale.value_or(1.0);
    // The negated test also catches NaN. With the scale at least 1, the divisions by it here and
    // in `fit_axis` cannot meet zero.
    if (!(scale >= 1.0)) scale = 1.0;
    if (!main.inner_position) {
        return std::unexpected(AudioError::io_error("main window inner_position: " + main.inner_position.error()));
    }
    return LogicalInlineRect{rect.x + main.inner_position->x / scale, rect.y + main.inner_position->y / scale,
                             rect.width, rect.height, scale};
}

// Used for a new window and for moving one that is already shown. The layout job is waited for,
// the window's position and size are only posted, and the view is resized last. A step that fails
// does not undo those before it.
std::expected<void, AudioError> apply_inline_window_rect(const PluginWindowApp& app, const std::string& label,
                                                         std::shared_ptr<PluginViewHolder> view, const InlineRect& rect) {
    auto layout = run_window_job(app, kQueryViewTexts,
                                 [app, holder = MainThreadRelease(app.main_thread(), view), rect]() mutable
                                 -> std::expected<ViewLayout, AudioError> {
                                     auto logical = inline_logical_rect(main_window_geometry(app.host()), rect);
                                     if (!logical) return std::unexpected(std::move(logical.error()));
                                     ViewLayout layout{*logical};
                                     auto held = (*holder)->lock();
                                     if (*held) {
                                         std::tie(layout.width, layout.height) = (*held)->requested_size();
                                         layout.can_resize = (*held)->can_resize();
                                     }
                                     return layout;
                                 });
    if (!layout) return std::unexpected(std::move(layout.error()));
    const LogicalInlineRect& logical = layout->logical;

    // A view that cannot resize but reports a zero side gives no size to keep, so it is treated as
    // resizable.
    const bool fixed = !layout->can_resize && layout->width != 0 && layout->height != 0;
    const AxisFit across = fit_axis(logical.width, layout->width, logical.scale, fixed);
    const AxisFit down = fit_axis(logical.height, layout->height, logical.scale, fixed);
    // Centres the window: 250 units within 400 start 75 in. Rounding can make the window slightly
    // larger than the rectangle, 101 for 100.6, and the lower bound of 0 keeps that from moving it
    // left or up.
    const LogicalPoint position{logical.x + std::max((logical.width - across.window) / 2.0, 0.0),
                                logical.y + std::max((logical.height - down.window) / 2.0, 0.0)};

    // Only a failure to post is reported. Nothing waits for the job, so the host's own answer is
    // dropped.
    if (auto posted = app.post([app, label, position] { (void)app.host().set_position(label, position); }); !posted) {
        return std::unexpected(AudioError::io_error("inline window set_position: " + posted.error()));
    }
    const LogicalSize size{across.window, down.window};
    if (auto posted = app.post([app, label, size] { (void)app.host().set_size(label, size); }); !posted) {
        return std::unexpected(AudioError::io_error("inline window set_size: " + posted.error()));
    }
    return resize_view_on_main_thread(app, std::move(view), across.view, down.view);
}

// For a plugin already shown inline this only moves the window to `rect`; its view is kept and not
// opened again.
std::expected<void, AudioError> attach_inline_plugin_window(const PluginWindowContext& context, AudioSourceId id,
                                                            const InlineRect& rect) {
    const PluginWindowApp& app = context.app;
    const auto entry = context.registry->get(id);
    if (!entry) return std::unexpected(AudioError::io_error("plugin not registered: " + id.display()));
    auto operation = entry->begin_view_operation();
    if (!operation) return std::unexpected(std::move(operation.error()));

    auto has_main = run_window_step(app, [app]() -> std::expected<bool, AudioError> { return app.host().has_window("main"); });
    if (!has_main) return std::unexpected(std::move(has_main.error()));
    // Without a main window there is neither a parent nor an origin for the rectangle. Checked
    // early, so a floating window is left open in that case.
    if (!*has_main) return std::unexpected(AudioError::io_error("main window not found"));
    const std::string label = inline_window_label(id);

    // The record is taken before the close, so the floating window's handler finds none when the
    // close request reaches it.
    if (auto floating = entry->opened.take()) {
        if (auto closed = close_opened_plugin_view_on_main_thread(app, floating->view, floating->closing); !closed) {
            return closed;
        }
        post_close_request(app, floating->label);
    }

    std::optional<OpenedPluginWindow> recorded;
    {
        // Copied under a short lock. The step below waits for the main thread, where the window's
        // handler locks this same slot, so holding the lock across it could block both.
        auto slot = entry->inline_window.lock();
        recorded = *slot;
    }
    if (recorded) {
        auto exists = run_window_step(
            app, [app, label = recorded->label]() -> std::expected<bool, AudioError> { return app.host().has_window(label); });
        if (!exists) return std::unexpected(std::move(exists.error()));
        if (*exists) return apply_inline_window_rect(app, recorded->label, recorded->view, rect);
        // Its window went without the record: start afresh.
        (void)entry->inline_window.take();
        // The old view has to be gone before another is opened from the same factory.
        if (auto closed = close_opened_plugin_view_on_main_thread(app, recorded->view, recorded->closing); !closed) {
            return closed;
        }
    }

    // Only a new window needs the factory; moving an existing one has returned above.
    if (!*entry->view_factory->lock()) {
        return std::unexpected(AudioError::io_error("plugin has no GUI (detach_view_factory returned None)"));
    }
    // Geometry and build share one main-thread step, so the main window's position is current when
    // the child is made. The scale it answers is also the one the view is opened with.
    auto built = run_window_step(app, [app, label, title = entry->instance_id + " (inline)",
                                       rect]() -> std::expected<LogicalInlineRect, AudioError> {
        PluginWindowHost& host = app.host();
        auto logical = inline_logical_rect(main_window_geometry(host), rect);
        if (!logical) return logical;
        auto window = host.build_window(PluginWindowSpec{label, title, LogicalPoint{logical->x, logical->y},
                                                         LogicalSize{logical->width, logical->height},
                                                         PluginWindowKind::ChildOfMain});
        if (!window) {
            return std::unexpected(AudioError::io_error(
                (window.error().parent_failed ? "inline parent window: " : "Inline window build failed: ") +
                window.error().text));
        }
        return logical;
    });
    if (!built) return std::unexpected(std::move(built.error()));

    auto opened = open_view_on_main_thread(app, entry->view_factory, label, static_cast<float>(built->scale), false);
    if (!opened) {
        post_close_request(app, label);
        return std::unexpected(std::move(opened.error()));
    }
    // The view's size requests are dropped with the rest of what the open answered.
    OpenedPluginWindow window = OpenedPluginWindow::holding(label, std::move(opened->view));
    // Runs once the view is open, as only then can it tell its size and whether it can resize. The
    // window was built at the full rectangle.
    if (auto placed = apply_inline_window_rect(app, label, window.view, rect); !placed) {
        // Nothing is recorded yet, so the view and the window are undone by hand. The placement's
        // error is returned unless the close fails too.
        if (auto closed = close_opened_plugin_view_on_main_thread(app, window.view, window.closing); !closed) {
            return closed;
        }
        post_close_request(app, label);
        return placed;
    }
    if (auto recorded = record_window(app, entry->inline_window, window); !recorded) return recorded;
    set_handler_on_main_thread(app, label, inline_window_close_handler(app, entry, window));
    return {};
}

// Having nothing to detach is a success, whether the id is unknown or no inline window is
// recorded, so a repeated call does nothing.
std::expected<void, AudioError> detach_inline_plugin_window(const PluginWindowContext& context, AudioSourceId id) {
    const auto entry = context.registry->get(id);
    if (!entry) return {};
    auto recorded = entry->inline_window.take();
    if (!recorded) return {};
    if (auto closed = close_opened_plugin_view_on_main_thread(context.app, recorded->view, recorded->closing); !closed) {
        return closed;
    }
    // Sent only after the view's close has been waited for, so the view does not lose its window
    // while it is still open.
    post_close_request(context.app, recorded->label);
    return {};
}

} // namespace korvanel::plugin_window
