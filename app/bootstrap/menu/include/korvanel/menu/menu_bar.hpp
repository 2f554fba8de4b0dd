#pragma once
// The complete application menu bar for a model: the application submenu
// "orvisk-daw", then File (with Open Recent and Export), Edit, View and
// Window, with the custom items' ids, labels (English for the language "en",
// Japanese for every other code), accelerators and enabled flags, the
// separators and the platform's predefined items. Open Recent lists one item
// per recent project, id "open_recent::" followed by its path as sent, then a
// separator and "clear_recent"; with no recent project only the disabled
// "recent_empty". Pure; any thread.

#include "korvanel/menu/menu_state.hpp"

#include "korvanel/shell/menu.hpp"

#include <string_view>

namespace korvanel::menu {

inline constexpr std::string_view kOpenRecentPrefix = "open_recent::";

[[nodiscard]] shell::MenuBar build_menu_bar(const MenuModel& model);

} // namespace korvanel::menu
