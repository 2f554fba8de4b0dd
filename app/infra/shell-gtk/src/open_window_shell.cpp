#include "korvanel/shell_gtk/open_window_shell.hpp"

#include "korvanel/shell_gtk/gtk_event_loop.hpp"
#include "korvanel/shell_gtk/gtk_window_shell.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace korvanel::shell_gtk {

shell::WindowShellOpened open_window_shell() {
    gdk_set_allowed_backends("x11");
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        const char* display = std::getenv("DISPLAY");
        const std::string name = display == nullptr || *display == '\0' ? std::string("(DISPLAY is not set)")
                                                                         : "\"" + std::string(display) + "\"";
        return std::unexpected(shell::WindowShellRefusal{true, "cannot open display " + name});
    }
    auto loop = std::make_unique<GtkEventLoop>();
    auto windows = std::make_unique<GtkWindowShell>(*loop);
    return shell::WindowShellParts{std::move(loop), std::move(windows)};
}

} // namespace korvanel::shell_gtk
