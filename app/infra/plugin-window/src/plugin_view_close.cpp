/*
 * Closes plugin views on the main thread, whichever thread asks. Each path sets the window's
 * closing flag, takes the view out of its holder and destroys it; they differ in whether the
 * caller waits and whether the window is asked to close too. Because the view is taken out, the
 * first close to arrive destroys it and later ones find an empty holder.
 */
#include "korvanel/plugin_window/plugin_view_close.hpp"

#include "korvanel/plugin_window/main_thread_release.hpp"

#include <optional>
#include <utility>

namespace korvanel::plugin_window {

namespace {

using daw::audio_api::AudioError;

constexpr MainThreadJobTexts kCloseViewTexts{"run_on_main_thread (close plugin view): ",
                                             "main thread close reply channel closed: "};
constexpr MainThreadJobTexts kCloseEntryWindowsTexts{"run_on_main_thread (close_view): ",
                                                     "main thread close reply channel closed: "};

// Kept together so that one `MainThreadRelease` carries both to the main thread.
struct ViewToClose {
    std::shared_ptr<PluginViewHolder> view;
    std::shared_ptr<WindowClosingFlag> closing;
};

struct EntryWindows {
    std::optional<OpenedPluginWindow> floating;
    std::optional<OpenedPluginWindow> inline_window;
};

// The view goes first, while the window it is embedded in still exists.
void close_window_now(PluginWindowHost& host, const OpenedPluginWindow& window) {
    close_opened_plugin_view_on_main_thread_now(*window.view, *window.closing);
    (void)host.request_close(window.label);
}

} // namespace

// Main thread. Another call with the same holder takes nothing and destroys nothing.
void close_opened_plugin_view_on_main_thread_now(PluginViewHolder& view, WindowClosingFlag& closing) {
    closing.store(true);
    PluginViewPtr taken = view.take();
    taken.reset(); // closes it, outside the holder's lock
}

// Waits for the job, so after a success the caller may open another view or let the window go.
std::expected<void, AudioError> close_opened_plugin_view_on_main_thread(const PluginWindowApp& app,
                                                                       std::shared_ptr<PluginViewHolder> view,
                                                                       std::shared_ptr<WindowClosingFlag> closing) {
    // Set here as well as in the job, so a poll thread can stop before the main thread gets to the
    // close.
    closing->store(true);
    return run_window_job(app, kCloseViewTexts,
                          [target = MainThreadRelease(app.main_thread(), ViewToClose{std::move(view), std::move(closing)})]()
                              mutable -> std::expected<void, AudioError> {
                              close_opened_plugin_view_on_main_thread_now(*target->view, *target->closing);
                              return {};
                          });
}

// Returns once the job is posted. The window handlers use this one, so the view is closed on a
// later turn and not inside the event being handled.
std::expected<void, AudioError> dispatch_close_opened_plugin_view_on_main_thread(
    const PluginWindowApp& app, std::shared_ptr<PluginViewHolder> view, std::shared_ptr<WindowClosingFlag> closing) {
    closing->store(true);
    auto posted = app.post(
        [target = MainThreadRelease(app.main_thread(), ViewToClose{std::move(view), std::move(closing)})]() mutable {
            close_opened_plugin_view_on_main_thread_now(*target->view, *target->closing);
        });
    if (!posted) return std::unexpected(AudioError::io_error("run_on_main_thread (dispatch close view): " + posted.error()));
    return {};
}

std::expected<void, AudioError> detach_entry_views_on_main_thread(const PluginWindowApp& app, PluginWindowEntry& entry) {
    // Both records are emptied before the job is sent, so handlers called by the close requests
    // find nothing left to clear. An entry without windows needs no job.
    EntryWindows windows{entry.opened.take(), entry.inline_window.take()};
    if (!windows.floating && !windows.inline_window) return {};
    return run_window_job(app, kCloseEntryWindowsTexts,
                          [app, taken = MainThreadRelease(app.main_thread(), std::move(windows))]() mutable
                          -> std::expected<void, AudioError> {
                              if (taken->floating) close_window_now(app.host(), *taken->floating);
                              if (taken->inline_window) close_window_now(app.host(), *taken->inline_window);
                              return {};
                          });
}

// Unlike the floating window's handler, this one saves no rectangle and sends no event.
PluginWindowEventHandler inline_window_close_handler(PluginWindowApp app, std::shared_ptr<PluginWindowEntry> entry,
                                                     OpenedPluginWindow window) {
    return [app = std::move(app), entry = std::move(entry),
            window = std::move(window)](const PluginWindowEvent& event) {
        // Resizes are left alone, because `apply_inline_window_rect` sizes the view along with the
        // window.
        if (event.kind != PluginWindowEvent::Kind::CloseRequested) return;
        window.closing->store(true);
        // Outlives the lock below, so what the record still owns is released after the slot is
        // unlocked.
        std::optional<OpenedPluginWindow> recorded;
        {
            auto slot = entry->inline_window.lock();
            if (slot->has_value() && (*slot)->label == window.label) recorded = std::exchange(*slot, std::nullopt);
        }
        (void)dispatch_close_opened_plugin_view_on_main_thread(app, window.view, window.closing);
    };
}

} // namespace korvanel::plugin_window
