#pragma once
// The click handler: a clicked custom item becomes at most one event to every
// listener of the user interface. The fourteen ids of the items that ask the
// user interface for work ("file_new" → "menu:file-new", "preferences" →
// "menu:open-preferences", …) emit their event with null; any other id that
// begins with "open_recent::" emits "menu:open-recent" with the rest of the id
// as a JSON string; every other id ("about", "recent_empty", anything else)
// emits nothing. Ids compare exactly. An emit that fails is ignored. Called by
// the shell on the loop thread; any thread works.

#include "korvanel/shell/app_handle.hpp"

#include <string_view>

namespace korvanel::menu {

void forward_menu_click(const shell::AppHandle& app, std::string_view item_id);

} // namespace korvanel::menu
