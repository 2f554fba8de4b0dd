#pragma once
// The entry of a window shell built as a module of its own, which the
// application loads at run time only when it opens a window: the loop and the
// window shell it makes, or why it cannot (no display, or any other failure).
// The module and the application are built from the same sources by the same
// compiler, so the entry passes C++ values.

#include "korvanel/shell/event_loop.hpp"
#include "korvanel/shell/window_shell.hpp"

#include <expected>
#include <memory>
#include <string>

namespace korvanel::shell {

struct WindowShellParts {
    std::unique_ptr<EventLoop> loop;
    std::unique_ptr<WindowShell> windows;
};

struct WindowShellRefusal {
    bool no_display = false; // the windowing system could not be reached
    std::string text;
};

using WindowShellOpened = std::expected<WindowShellParts, WindowShellRefusal>;

// The entry's symbol and type; called once, on the thread that will run the loop.
inline constexpr const char* kWindowShellEntry = "korvanel_open_window_shell";
using WindowShellEntry = void (*)(WindowShellOpened* opened);

} // namespace korvanel::shell
