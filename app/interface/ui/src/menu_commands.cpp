/*
 * Passes the recent projects and the menu language from the interface to the native menu. The
 * recent list is checked here first; the language goes on as it was sent.
 */
#include "korvanel/ui/menu_commands.hpp"

#include "daw/core/absolute_path.hpp"

#include "korvanel/menu/native_menu.hpp"

namespace korvanel::ui::commands {

void set_recent_projects(CommandContext& call) {
    call.refuse_duplicate_keys()
        .take(args::app, args::required<std::vector<menu::RecentItem>>("items"))
        .answer([](const shell::AppHandle& app, std::vector<menu::RecentItem> items) -> std::expected<void, std::string> {
            // Every path is checked before the menu is touched, so one relative path refuses the
            // whole list and the menu keeps its present entries. An empty list passes.
            for (const menu::RecentItem& item : items) {
                if (auto absolute = daw::core::require_absolute_path("path", item.path); !absolute) return absolute;
            }
            return menu::set_recent_projects(app, std::move(items));
        });
}

void set_native_menu_language(CommandContext& call) {
    call.take(args::app, args::required<std::string>("language"))
        .answer([](const shell::AppHandle& app, std::string language) {
            return menu::set_native_menu_language(app, std::move(language));
        });
}

} // namespace korvanel::ui::commands
