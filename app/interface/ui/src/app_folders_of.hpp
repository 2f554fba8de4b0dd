#pragma once
// The application's three folders as the bodies over audio roots and library
// roots take them.

#include "korvanel/shell/app_folders.hpp"
#include "korvanel/shell/app_handle.hpp"

namespace korvanel::ui {

[[nodiscard]] inline shell::AppFolders app_folders_of(const shell::AppHandle& app) {
    return {app.app_data_dir(), app.app_cache_dir(), app.resource_dir()};
}

} // namespace korvanel::ui
