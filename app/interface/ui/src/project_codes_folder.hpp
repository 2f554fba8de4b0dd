#pragma once
// A project the back end opened or saved lends its "libs/codes" folder to the
// text-file commands from then on, when the application keeps library roots.

#include "korvanel/library/library_folder_commands.hpp"
#include "korvanel/library/library_roots.hpp"
#include "korvanel/shell/app_handle.hpp"

#include <string>

namespace korvanel::ui {

inline void allow_project_codes_dir(const shell::AppHandle& app, const std::string& project_path) {
    if (const auto roots = app.try_state<library::LibraryRoots>()) library::allow_project_codes_dir(*roots, project_path);
}

} // namespace korvanel::ui
