/*
 * Starts GTK on X11 and hands back the event loop with the window shell built on it, or a refusal
 * that names the display. The backend must be chosen before GTK initialises.
 */
#include "korvanel/shell_gtk/open_window_shell.hpp"

#include "korvanel/shell_gtk/gtk_event_loop.hpp"
#include "korvanel/shell_gtk/gtk_window_shell.hpp"

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace korvanel::shell_gtk {

namespace {

// Asked of Xlib before GTK tries, because a GTK that fails to start leaves
// modules half loaded behind.
bool display_answers() {
    // A null name makes Xlib read DISPLAY, the same variable the refusal text quotes.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

} // namespace

shell::WindowShellOpened open_window_shell() {
    gdk_set_allowed_backends("x11");
    // The order matters: when no display answers, the short circuit keeps GTK from being
    // initialised at all.
    if (!display_answers() || gtk_init_check(nullptr, nullptr) == FALSE) {
        const char* display = std::getenv("DISPLAY");
        const std::string name = display == nullptr || *display == '\0' ? std::string("(DISPLAY is not set)")
                                                                         : "\"" + std::string(display) + "\"";
        return std::unexpected(shell::WindowShellRefusal{true, "cannot open display " + name});
    }
    // The loop comes first because the window shell is constructed with a reference to it.
    auto loop = std::make_unique<GtkEventLoop>();
    auto windows = std::make_unique<GtkWindowShell>(*loop);
    return shell::WindowShellParts{std::move(loop), std::move(windows)};
}

} // namespace korvanel::shell_gtk
