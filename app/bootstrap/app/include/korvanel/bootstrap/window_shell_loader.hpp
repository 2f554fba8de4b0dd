#pragma once
// The window shell for `--window`: the module lib/korvanel/korvanel-shell-gtk.so
// beside the executable's bin folder, loaded only now, so a headless start and
// every plug-in probe child (the same executable) never load GTK. The module
// stays loaded until the process ends: its objects live that long.

#include "korvanel/shell/window_shell_module.hpp"

#include <filesystem>
#include <string>

namespace korvanel::bootstrap {

struct WindowShellUnavailable {
    bool no_display = false;  // the module loaded but found no display
    bool module_found = false; // a module file was there (and failed to load, or found no display)
    std::string text;
};

using WindowShellLoaded = std::expected<shell::WindowShellParts, WindowShellUnavailable>;

// Where the module of the executable at `executable` lives.
[[nodiscard]] std::filesystem::path window_shell_module_path(const std::filesystem::path& executable);

// On the thread that will run the loop.
[[nodiscard]] WindowShellLoaded load_window_shell(const std::filesystem::path& module);

} // namespace korvanel::bootstrap
