#pragma once
// Test support for starting the real executable with `--window`: whether this
// build has the window shell module, and the sandbox's environment with a
// display (none: unset), the X authority file xvfb-run made for it, and leak
// checks off. LeakSanitizer is off in these children: GCC 12's runtime crashes
// scanning the dynamic TLS of a process that loaded the GTK module with
// dlopen. The window shell's own tests, which link GTK, are leak-checked. The
// strndup interceptor is off too: the plug-in editors' libxkbcommon-x11 copies
// atom names without a terminating zero, which strict string checks read past.

#include "executable_sandbox.hpp"

#include "korvanel/bootstrap/window_shell_loader.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::bootstrap::testing {

inline bool window_shell_built() { return std::filesystem::exists(window_shell_module_path(KORVANEL_EXECUTABLE)); }

inline std::vector<std::string> window_environment(const Sandbox& sandbox, const std::optional<std::string>& display) {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (std::string& entry : sandbox.environment()) {
        if (entry.starts_with("ASAN_OPTIONS=")) {
            asan = entry + ":";
        } else {
            env.push_back(std::move(entry));
        }
    }
    env.push_back(asan + "detect_leaks=0:intercept_strndup=0");
    if (display) env.push_back("DISPLAY=" + *display);
    if (const char* authority = std::getenv("XAUTHORITY")) env.push_back("XAUTHORITY=" + std::string(authority));
    return env;
}

} // namespace korvanel::bootstrap::testing
