#pragma once
// A menu accelerator as the menu model writes it ("CmdOrCtrl+Shift+Z") in
// GTK's accelerator syntax ("<Primary><Shift>z"): "CmdOrCtrl" and
// "CommandOrControl" are the platform's primary modifier (Control here),
// "Ctrl"/"Control", "Shift", "Alt"/"Option" and "Super"/"Cmd"/"Command" the
// others; the last part is the key: one character, a function key or a named
// key. None for anything else, so an unknown accelerator is left off the item
// instead of binding a wrong key.

#include <optional>
#include <string>
#include <string_view>

namespace korvanel::shell_gtk {

[[nodiscard]] std::optional<std::string> gtk_accelerator(std::string_view accelerator);

} // namespace korvanel::shell_gtk
