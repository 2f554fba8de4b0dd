#pragma once
// The application menu as a shell installs it: custom items with an id, a
// text, an enabled flag and an optional accelerator ("CmdOrCtrl+S"), the
// platform's predefined items, and submenus. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvanel::shell {

enum class PredefinedMenuItem : std::uint8_t {
    Separator,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    Cut,
    Copy,
    Paste,
    FullScreen,
    Minimize,
    Maximize,
    CloseWindow,
};

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuEntry;

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
    friend bool operator==(const Submenu&, const Submenu&) = default;
};

struct MenuEntry {
    std::variant<MenuItem, PredefinedMenuItem, Submenu> value;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

struct MenuBar {
    std::vector<Submenu> submenus;
    friend bool operator==(const MenuBar&, const MenuBar&) = default;
};

} // namespace korvanel::shell
