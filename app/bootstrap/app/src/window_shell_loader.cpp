/*
 * Finds the GTK window shell next to the running program, loads it with dlopen and calls its one
 * entry to open the shell. Each step that fails ends the load with a WindowShellUnavailable whose
 * second flag tells whether a module file was there at all.
 */
#include "korvanel/bootstrap/window_shell_loader.hpp"

#include <dlfcn.h>

#include <system_error>

namespace korvanel::bootstrap {

std::filesystem::path window_shell_module_path(const std::filesystem::path& executable) {
    // An executable at /opt/app/bin/korvanel gives /opt/app/lib/korvanel/korvanel-shell-gtk.so.
    return executable.parent_path().parent_path() / "lib" / "korvanel" / "korvanel-shell-gtk.so";
}

WindowShellLoaded load_window_shell(const std::filesystem::path& module) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(module, error)) {
        return std::unexpected(WindowShellUnavailable{false, false, "no window shell module at " + module.string()});
    }
    // Never closed: the loop and the window it makes run its code until the process ends.
    void* library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return std::unexpected(WindowShellUnavailable{false, true, why != nullptr ? why : module.string()});
    }
    auto entry = reinterpret_cast<shell::WindowShellEntry>(::dlsym(library, shell::kWindowShellEntry));
    if (entry == nullptr) {
        return std::unexpected(WindowShellUnavailable{
            false, true, module.string() + " has no entry " + std::string(shell::kWindowShellEntry)});
    }
    // Starts as a refusal, so an entry that returns without writing here still ends as an error.
    shell::WindowShellOpened opened = std::unexpected(shell::WindowShellRefusal{});
    entry(&opened);
    if (!opened) return std::unexpected(WindowShellUnavailable{opened.error().no_display, true, opened.error().text});
    return std::move(*opened);
}

} // namespace korvanel::bootstrap
