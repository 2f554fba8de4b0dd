/*
 * Opens a plugin's view in a top-level window of its own and saves the window's rectangle when it
 * closes. Opening sends its window and view steps to the main thread in a fixed order: focus an
 * existing window, close an inline one, build, open the view, size it, add the header, record it,
 * start the poll thread and set the handler. The record, the handler and the poll thread share one
 * view holder and one closing flag, and that flag ends the polling. Closing starts as a request to
 * the window; its handler then saves the rectangle, clears the record and closes the view.
 */
#include "korvanel/plugin_window/floating_plugin_window.hpp"

#include "korvanel/plugin_window/main_thread_release.hpp"
#include "korvanel/plugin_window/plugin_view_close.hpp"
#include "korvanel/plugin_window/plugin_view_open.hpp"
#include "korvanel/plugin_window/plugin_view_resize.hpp"

#include "window_steps.hpp"

#include "korvanel/engine_event/plugin_event.hpp"

#include "daw/core/system_error_text.hpp"
#include "daw/core/thread_name.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace korvanel::plugin_window {

namespace {

using daw::audio_api::AudioError;

// About 30 polls a second. It is also how long a poll thread may sleep before it sees the closing
// flag.
constexpr auto kResizePollPeriod = std::chrono::milliseconds(33);

// Physical pixels to logical units, halves away from zero, kept in `T`.
template <class T>
T logical(double physical, double scale) {
    // 301 pixels at scale 2 are 150.5 and become 151; -301 become -151.
    const double value = std::round(physical / scale);
    // Written as a negation so that NaN, which compares false, also ends here and never reaches
    // the cast. For an unsigned `T` a negative value becomes 0.
    if (!(value > double{std::numeric_limits<T>::min()})) return std::numeric_limits<T>::min();
    if (value >= double{std::numeric_limits<T>::max()}) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// The rectangle of a closing window, in the unit the open path applies it in;
// the main thread does not wait for the file.
void store_rectangle(const PluginWindowContext& context, const std::string& instance_id, const std::string& label) {
    PluginWindowHost& host = context.app.host();
    // With no preferences, or with the window already gone, the rectangle stored before stays as
    // it is.
    if (!context.prefs || !host.has_window(label)) return;
    const auto position = host.outer_position(label);
    const auto size = host.inner_size(label);
    // A rectangle is stored whole or not at all.
    if (!position || !size) return;
    const double scale = host.scale_factor(label).value_or(1.0);
    context.prefs->set_without_waiting(instance_id,
                                       PluginWindowPrefs{logical<std::int32_t>(position->x, scale),
                                                         logical<std::int32_t>(position->y, scale),
                                                         logical<std::uint32_t>(size->width, scale),
                                                         logical<std::uint32_t>(size->height, scale)});
}

// The window's handler: a close request ends the window's record, a resize
// reaches the view on a later turn.
PluginWindowEventHandler floating_window_handler(PluginWindowContext context, std::shared_ptr<PluginWindowEntry> entry,
                                                 OpenedPluginWindow window) {
    // The closure shares ownership of the entry, the view holder and the closing flag, so they
    // live at least as long as the handler does.
    return [context = std::move(context), entry = std::move(entry),
            window = std::move(window)](const PluginWindowEvent& event) {
        const PluginWindowApp& app = context.app;
        // Any event that is not a resize goes on to the close below.
        if (event.kind == PluginWindowEvent::Kind::Resized) {
            (void)app.post([holder = MainThreadRelease(app.main_thread(), window.view), width = event.width,
                            height = event.height]() mutable { (void)resize_plugin_view_now(**holder, width, height); });
            return;
        }
        // Set first, so the poll thread can leave its loop while the rest of the close is still
        // running.
        window.closing->store(true);
        // Has to run while the host still knows the window, as the position and size are read from
        // it.
        store_rectangle(context, entry->instance_id, window.label);
        // Declared outside the block, so that what the record still owns is released after the
        // slot is unlocked.
        std::optional<OpenedPluginWindow> recorded;
        {
            auto slot = entry->opened.lock();
            // The slot can be empty already: attaching inline and detaching the entry both take
            // the record before the window is asked to close.
            if (slot->has_value() && (*slot)->label == window.label) recorded = std::exchange(*slot, std::nullopt);
        }
        (void)dispatch_close_opened_plugin_view_on_main_thread(app, window.view, window.closing);
        context.headers->uninstall(app, entry->instance_id);
        if (context.events) {
            context.events->emit(engine_event::EngineEvent::Plugin{
                engine_event::PluginEvent::WindowClosed{engine_event::PluginWindowClosedPayload{entry->instance_id}}});
        }
    };
}

// The view holder's share of a poll thread that ends: a holder that still
// holds a view goes back to the main thread, so the view is never released here.
void release_from_poll_thread(const PluginWindowApp& app, std::shared_ptr<PluginViewHolder> view) {
    // An empty holder has no view to destroy, so it needs no trip to the main thread. The lock is
    // a temporary and is released before the post.
    if (!*view->lock()) return;
    (void)app.post([held = MainThreadRelease(app.main_thread(), std::move(view))] {});
}

// Starts the thread that turns the view's size requests into window sizes. Nothing joins it, so it
// owns all it uses and ends by itself, when `closing` is set or when a resize job can no longer be
// run.
std::expected<void, std::string> spawn_resize_poll_thread(PluginWindowApp app, std::string label,
                                                          std::shared_ptr<PluginViewHolder> view,
                                                          std::shared_ptr<WindowClosingFlag> closing,
                                                          std::shared_ptr<daw::plugin_api::PluginViewResizeRequests> requests) {
    try {
        std::thread([app = std::move(app), label = std::move(label), view = std::move(view), closing = std::move(closing),
                     requests = std::move(requests)]() mutable {
            daw::core::set_current_thread_role("korvanel-plugin-resize-poll-" + label);
            bool stop = false;
            while (!closing->load() && !stop) {
                std::this_thread::sleep_for(kResizePollPeriod);
                // Tested again because a close during the sleep should end the loop without one
                // more resize job.
                if (closing->load()) break;
                (void)dispatch_pending_resize_request(*requests, view, label, app, stop);
            }
            // This thread may have the last reference to the holder, so it hands it over instead
            // of just dropping it.
            release_from_poll_thread(app, std::move(view));
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(daw::core::system_error_text(error.code().value()));
    }
    return {};
}

} // namespace

std::string floating_window_label(AudioSourceId id) { return "plugin-" + std::to_string(id.value); }

// A prefix of its own keeps a plugin's two windows apart in the host, where both may exist for a
// moment while the view changes places.
std::string inline_window_label(AudioSourceId id) { return "plugin-inline-" + std::to_string(id.value); }

// Takes one pending size and applies it on the main thread, waiting for the job. False with `stop`
// unchanged means there was nothing to apply; false with `stop` set means the job could not be run
// and polling should end.
bool dispatch_pending_resize_request(daw::plugin_api::PluginViewResizeRequests& requests,
                                     const std::shared_ptr<PluginViewHolder>& view, const std::string& label,
                                     const PluginWindowApp& app, bool& stop) {
    const auto requested = requests.take_requested_size();
    // A request with a zero side, such as 800 by 0, is taken and dropped.
    if (!requested || requested->first == 0 || requested->second == 0) return false;
    auto applied = app.run_and_wait([app, label, holder = MainThreadRelease(app.main_thread(), view),
                                     size = PhysicalSize{requested->first, requested->second}]() mutable {
        // The holder stays locked through the whole job, so the view cannot be taken and closed
        // between the two calls that mark the resize. An empty holder means the close came first.
        auto held = (*holder)->lock();
        if (!*held) return;
        (*held)->set_host_resize_in_progress(true);
        (void)app.host().set_inner_size(label, size);
        (*held)->set_host_resize_in_progress(false);
    });
    if (!applied) {
        stop = true;
        return false;
    }
    return true;
}

// An id that is not registered is ignored. The closing itself is done in the window's handler,
// which the host calls on a close request.
void close_plugin_window(const PluginWindowContext& context, AudioSourceId id) {
    if (context.registry->get(id)) post_close_request(context.app, floating_window_label(id));
}

// Succeeds both for a new window and for one that was already there and only gets the focus.
// Instance "synth" with number 2 is titled "synth (2)".
std::expected<void, AudioError> open_plugin_window(const PluginWindowContext& context, AudioSourceId id,
                                                   std::string_view, std::uint8_t title_number) {
    const PluginWindowApp& app = context.app;
    const auto entry = context.registry->get(id);
    if (!entry) return std::unexpected(AudioError::io_error("plugin not registered: " + id.display()));
    // Kept until the function returns, so it spans every step below. When it is refused, nothing
    // has been touched yet.
    auto operation = entry->begin_view_operation();
    if (!operation) return std::unexpected(std::move(operation.error()));
    const std::string label = floating_window_label(id);

    // The lookup and the focus share one main-thread step, so the window cannot go away between
    // them.
    auto focused = run_window_step(app, [app, label]() -> std::expected<bool, AudioError> {
        if (!app.host().has_window(label)) return false;
        (void)app.host().focus(label);
        // A failed focus still counts as found, otherwise a second window would be built under the
        // same label.
        return true;
    });
    if (!focused) return std::unexpected(std::move(focused.error()));
    if (*focused) return {};

    // Checked before the inline window is given up, so a plugin without a view changes nothing.
    if (!*entry->view_factory->lock()) {
        return std::unexpected(AudioError::io_error("plugin has no GUI (detach_view_factory returned None)"));
    }
    // The plugin's view is shown in one place at a time. The inline view is closed, and waited
    // for, before the new one is opened.
    if (auto shown_inline = entry->inline_window.take()) {
        auto closed = close_opened_plugin_view_on_main_thread(app, shown_inline->view, shown_inline->closing);
        if (!closed) return closed;
        post_close_request(app, shown_inline->label);
    }

    const std::optional<PluginWindowPrefs> saved = context.prefs ? context.prefs->get(entry->instance_id) : std::nullopt;
    // With nothing saved, the position stays open and the default size applies. Saved values are
    // logical units already and go in unchanged.
    PluginWindowSpec spec{label, entry->instance_id + " (" + std::to_string(title_number) + ")", std::nullopt,
                          kDefaultFloatingWindowSize, PluginWindowKind::TopLevel};
    if (saved) {
        spec.position = LogicalPoint{static_cast<double>(saved->x), static_cast<double>(saved->y)};
        spec.inner_size = LogicalSize{static_cast<double>(saved->width), static_cast<double>(saved->height)};
    }
    auto scale = run_window_step(app, [app, spec = std::move(spec)]() -> std::expected<float, AudioError> {
        if (auto built = app.host().build_window(spec); !built) {
            return std::unexpected(AudioError::io_error("Window build failed: " + built.error().text));
        }
        return static_cast<float>(app.host().scale_factor(spec.label).value_or(1.0));
    });
    if (!scale) return std::unexpected(std::move(scale.error()));

    auto opened = open_view_on_main_thread(app, entry->view_factory, label, *scale, true);
    if (!opened) {
        // The window has no record and no handler yet, so it only has to be asked to close.
        post_close_request(app, label);
        return std::unexpected(std::move(opened.error()));
    }
    (void)run_window_step(app, [app, label, size = PhysicalSize{opened->width, opened->height},
                                can_resize = opened->can_resize]() -> std::expected<void, AudioError> {
        // The view's own size replaces the saved or default one; a view that reports a zero side
        // leaves the window as built.
        if (size.width != 0 && size.height != 0) (void)app.host().set_inner_size(label, size);
        // Comes after the sizing, so the window is fixed at the size the view asked for.
        if (!can_resize) (void)app.host().set_resizable(label, false);
        return {};
    });
    context.headers->install(app, label, entry->instance_id);

    OpenedPluginWindow window = OpenedPluginWindow::holding(label, std::move(opened->view));
    // From here on, attaching inline or detaching the entry can find this view and close it.
    if (auto recorded = record_window(app, entry->opened, window); !recorded) return recorded;
    if (opened->resize_requests) {
        auto spawned = spawn_resize_poll_thread(app, label, window.view, window.closing, opened->resize_requests);
        if (!spawned) {
            // The window is recorded by now, so the undo goes through the entry, which gives up
            // its records and closes their views and windows.
            if (auto detached = detach_entry_views_on_main_thread(app, *entry); !detached) return detached;
            return std::unexpected(AudioError::io_error("spawn resize poll thread: " + spawned.error()));
        }
    }
    // Needs the finished `window`, whose holder and flag the handler shares with the record and
    // the poll thread.
    set_handler_on_main_thread(app, label, floating_window_handler(context, entry, window));
    return {};
}

} // namespace korvanel::plugin_window
