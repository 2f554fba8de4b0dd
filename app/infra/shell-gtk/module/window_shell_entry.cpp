// The entry of the window shell module, the one symbol it exports.

#include "korvanel/shell_gtk/open_window_shell.hpp"

extern "C" __attribute__((visibility("default"))) void korvanel_open_window_shell(
    korvanel::shell::WindowShellOpened* opened) {
    *opened = korvanel::shell_gtk::open_window_shell();
}
