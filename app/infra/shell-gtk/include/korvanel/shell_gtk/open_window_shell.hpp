#pragma once
// Starts GTK on the X11 backend (XWayland on a Wayland session), so the main
// window has an X window id the editor windows can be children of, and makes
// the GLib loop and the window shell over it. Without a display: the refusal
// names the display. On the thread that will run the loop.

#include "korvanel/shell/window_shell_module.hpp"

namespace korvanel::shell_gtk {

[[nodiscard]] shell::WindowShellOpened open_window_shell();

} // namespace korvanel::shell_gtk
