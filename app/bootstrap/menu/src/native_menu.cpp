/*
 * Keeps the installed menu in step with the model held in `MenuState`. A setter changes the model
 * and then calls `rebuild`, which reads the whole model again on the loop thread, so the bar shows
 * what is stored at that moment and not just the caller's change. The lock is taken separately for
 * the change and for the rebuild, so another thread's change may come in between.
 */
#include "korvanel/menu/native_menu.hpp"

#include "korvanel/menu/menu_bar.hpp"
#include "korvanel/menu/menu_click.hpp"

#include "korvanel/shell/loop_call.hpp"
#include "korvanel/shell/type_name.hpp"

#include <memory>
#include <utility>

namespace korvanel::menu {

std::expected<void, std::string> install_menu(const shell::AppHandle& app) {
    if (!app.manage(std::make_shared<MenuState>())) {
        return std::unexpected("state for type '" + std::string(shell::type_name<MenuState>()) +
                               "' is already being managed");
    }
    if (auto built = rebuild(app); !built) return built;
    app.on_menu_event(&forward_menu_click);
    return {};
}

std::expected<void, std::string> rebuild(const shell::AppHandle& app) {
    // The caller waits until the job has ended, so `app` outlives it.
    return shell::call_on_loop(app, [&app]() -> std::expected<void, std::string> {
        return app.state<MenuState>().locked(
            [&](const MenuModel& model) { return app.set_menu(build_menu_bar(model)); });
    });
}

std::expected<void, std::string> set_recent_projects(const shell::AppHandle& app, std::vector<RecentItem> items) {
    // Swapping keeps the lock short: no string is copied or freed while it is held.
    app.state<MenuState>().locked([&](MenuModel& model) { model.recent.swap(items); });
    items.clear(); // the old list, released outside the lock
    return rebuild(app);
}

std::expected<void, std::string> set_native_menu_language(const shell::AppHandle& app, std::string language) {
    // The lock must end before `rebuild`, which takes the same non-recursive mutex.
    app.state<MenuState>().locked([&](MenuModel& model) { model.language = std::move(language); });
    return rebuild(app);
}

} // namespace korvanel::menu
