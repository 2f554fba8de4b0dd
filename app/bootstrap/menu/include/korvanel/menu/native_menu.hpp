#pragma once
// The application's native menu. `install_menu` (the last setup step, on the
// loop thread) registers a fresh `MenuState` (English, no recent project),
// rebuilds, and only once that succeeded registers the click handler; its
// error is the rebuild's, and a second call fails with "state for type '{}' is
// already being managed". `rebuild` builds the whole bar from the model and
// installs it with `AppHandle::set_menu`, holding `MenuState`'s lock until the
// bar is installed; an install that fails returns the shell's error and leaves
// the previous menu. The setters replace their part of the model under the
// lock, release it, then rebuild; their change stays when the rebuild fails.
// Threads: any. A rebuild always runs on the loop thread (from elsewhere it is
// posted there and waited for, with no lock held), so the model's lock is
// never held by a thread that waits for the loop, and neither a click nor a
// rebuild on the loop thread can wait for a rebuild elsewhere. `MenuState`
// must be registered (by `install_menu`) before a rebuild or a setter.

#include "korvanel/menu/menu_state.hpp"

#include "korvanel/shell/app_handle.hpp"

#include <expected>
#include <string>
#include <vector>

namespace korvanel::menu {

std::expected<void, std::string> install_menu(const shell::AppHandle& app);
std::expected<void, std::string> rebuild(const shell::AppHandle& app);
std::expected<void, std::string> set_recent_projects(const shell::AppHandle& app, std::vector<RecentItem> items);
// The code is stored as sent: no trimming, no check.
std::expected<void, std::string> set_native_menu_language(const shell::AppHandle& app, std::string language);

} // namespace korvanel::menu
