#pragma once
// What a shell does with windows and the menu. The headless shell has no
// window: opening the main window and installing a menu succeed and show
// nothing (the menu is kept so it can be read back). Called on the loop thread,
// apart from `attach`.

#include "korvanel/shell/menu.hpp"
#include "korvanel/shell/window_services.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace korvanel::shell {

// The generated application context: the main window's label, the page it
// starts on and the folder of the user-interface assets.
struct AppContext {
    std::string window_label = "main";
    std::string start_page = "index.html";
    std::filesystem::path asset_dir;
};

class WindowShell {
public:
    virtual ~WindowShell() = default;
    virtual std::expected<void, std::string> open_main_window(const AppContext& context) = 0;
    virtual std::expected<void, std::string> set_menu(const MenuBar& menu) = 0;
    // Once, before the loop runs, by the application the shell belongs to.
    virtual void attach(WindowServices& /*services*/) {}
    // The X window id of the main window once it is open (the parent of the
    // editor windows); none without a window.
    [[nodiscard]] virtual std::optional<std::uint64_t> main_window_x_id() const { return std::nullopt; }
};

class HeadlessWindowShell final : public WindowShell {
public:
    std::expected<void, std::string> open_main_window(const AppContext&) override { return {}; }
    std::expected<void, std::string> set_menu(const MenuBar&) override { return {}; }
};

} // namespace korvanel::shell
