#pragma once
// The installed menu as a GtkMenuBar: custom items with their text, enabled
// flag and accelerator, whose activation reports the item's id; separators and
// submenus; the predefined items this platform has (services, hide, hide
// others and show all are not shown here): cut, copy and paste as the web
// view's editing commands, full screen, minimize and maximize on the window,
// close window and quit through the handlers. Loop thread.

#include "korvanel/shell/menu.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace korvanel::shell_gtk {

struct MenuTargets {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::function<void(std::string_view item_id)> clicked;
    std::function<void()> close_window;
    std::function<void()> quit;
};

struct BuiltMenuBar {
    GtkWidget* bar = nullptr;              // floating reference until packed
    GtkAccelGroup* accelerators = nullptr; // owned: one reference
    std::map<std::string, GtkWidget*, std::less<>> items; // custom items by id
};

// `targets` must outlive the bar's widgets.
[[nodiscard]] BuiltMenuBar build_menu_bar(const shell::MenuBar& menu, const MenuTargets& targets);

} // namespace korvanel::shell_gtk
