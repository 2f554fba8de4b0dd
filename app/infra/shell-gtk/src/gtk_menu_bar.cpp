/*
 * Turns the menu model into GTK widgets in one walk. build_menu_bar makes the bar and one
 * accelerator group, and Builder makes an item for each entry, going down into submenus, and
 * connects its activation. Custom items report their id through the targets; predefined ones end
 * in perform. The handlers keep the address of the targets, not a copy, and read them when an item
 * is activated. The accelerator group is not added to a window here: the caller must do that
 * before the shortcuts work.
 */
#include "gtk_menu_bar.hpp"

#include "korvanel/shell_gtk/menu_accelerator.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <variant>

namespace korvanel::shell_gtk {
namespace {

struct PredefinedShown {
    const char* label;
    const char* accelerator; // GTK syntax, or null
};

// None for the items this platform does not show.
std::optional<PredefinedShown> shown(shell::PredefinedMenuItem item) {
    using P = shell::PredefinedMenuItem;
    // There is no default label, so a compiler can warn when a new enumerator is not handled; the
    // return below covers values outside the enumeration.
    switch (item) {
    case P::Quit: return PredefinedShown{"Quit", "<Primary>q"};
    case P::Cut: return PredefinedShown{"Cut", "<Primary>x"};
    case P::Copy: return PredefinedShown{"Copy", "<Primary>c"};
    case P::Paste: return PredefinedShown{"Paste", "<Primary>v"};
    case P::FullScreen: return PredefinedShown{"Full Screen", "F11"};
    case P::Minimize: return PredefinedShown{"Minimize", nullptr};
    case P::Maximize: return PredefinedShown{"Maximize", nullptr};
    case P::CloseWindow: return PredefinedShown{"Close Window", "<Primary>w"};
    case P::Separator:
    case P::Services:
    case P::Hide:
    case P::HideOthers:
    case P::ShowAll: return std::nullopt;
    }
    return std::nullopt;
}

// The parse leaves the key at 0 for text it cannot read, and the item then stays without a
// shortcut. "<Primary>q" gives the key q with the Control modifier, and GTK_ACCEL_VISIBLE shows it
// beside the label.
void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const char* accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator, &key, &modifiers);
    if (key != 0) gtk_widget_add_accelerator(item, "activate", group, key, modifiers, GTK_ACCEL_VISIBLE);
}

void perform(shell::PredefinedMenuItem item, const MenuTargets& targets) {
    using P = shell::PredefinedMenuItem;
    switch (item) {
    case P::Cut: webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_CUT); break;
    case P::Copy: webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_COPY); break;
    case P::Paste: webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case P::FullScreen: {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(targets.window));
        // The state is asked of GDK each time, since the window manager can change it without this
        // menu. A window not yet realized has no GdkWindow and counts as not full screen.
        const bool full = window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (full) {
            gtk_window_unfullscreen(targets.window);
        } else {
            gtk_window_fullscreen(targets.window);
        }
        break;
    }
    case P::Minimize: gtk_window_iconify(targets.window); break;
    case P::Maximize:
        if (gtk_window_is_maximized(targets.window)) {
            gtk_window_unmaximize(targets.window);
        } else {
            gtk_window_maximize(targets.window);
        }
        break;
    case P::CloseWindow: targets.close_window(); break;
    case P::Quit: targets.quit(); break;
    default: break;
    }
}

// What a predefined item's handler needs, one allocated for each item and freed with its signal
// connection.
struct PredefinedAction {
    shell::PredefinedMenuItem item;
    const MenuTargets* targets;
};

class Builder {
public:
    Builder(const MenuTargets& targets, BuiltMenuBar& built) : targets_(targets), built_(built) {}

    // Keeps the model's order and skips entries that give no widget: Cut, Services, Quit becomes
    // Cut, Quit.
    void fill(GtkWidget* menu, const std::vector<shell::MenuEntry>& entries) {
        for (const shell::MenuEntry& entry : entries) {
            GtkWidget* widget = std::visit([&](const auto& value) { return make(value); }, entry.value);
            if (widget != nullptr) gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
    }

    // Calls fill for its own entries, so submenus nest to any depth while sharing the bar's one
    // accelerator group.
    GtkWidget* make(const shell::Submenu& submenu) {
        GtkWidget* item = gtk_menu_item_new_with_label(submenu.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), built_.accelerators);
        fill(menu, submenu.entries);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        return item;
    }

    GtkWidget* make(const shell::MenuItem& custom) {
        GtkWidget* item = gtk_menu_item_new_with_label(custom.text.c_str());
        gtk_widget_set_sensitive(item, custom.enabled ? TRUE : FALSE);
        if (custom.accelerator) {
            if (auto accelerator = gtk_accelerator(*custom.accelerator)) {
                add_accelerator(item, built_.accelerators, accelerator->c_str());
            }
        }
        // The item owns a copy of its id, freed with the widget, so a click does not depend on the
        // menu model still existing.
        auto* id = new std::string(custom.id);
        g_object_set_data_full(G_OBJECT(item), "korvanel-item-id", id,
                               [](gpointer data) { delete static_cast<std::string*>(data); });
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer targets) {
                             const auto* item_id = static_cast<const std::string*>(
                                 g_object_get_data(G_OBJECT(activated), "korvanel-item-id"));
                             static_cast<const MenuTargets*>(targets)->clicked(*item_id);
                         }),
                         const_cast<MenuTargets*>(&targets_));
        // emplace keeps the first item of a repeated id. Both items still report that id when
        // clicked, but a lookup finds the first.
        built_.items.emplace(custom.id, item);
        return item;
    }

    GtkWidget* make(shell::PredefinedMenuItem predefined) {
        // Handled before shown is asked, which answers none for a separator and would drop it.
        if (predefined == shell::PredefinedMenuItem::Separator) return gtk_separator_menu_item_new();
        const auto how = shown(predefined);
        if (!how) return nullptr;
        GtkWidget* item = gtk_menu_item_new_with_label(how->label);
        if (how->accelerator != nullptr) add_accelerator(item, built_.accelerators, how->accelerator);
        auto* action = new PredefinedAction{predefined, &targets_};
        // Connected with a destroy notifier, so the action lives exactly as long as the connection
        // that uses it.
        g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                  const auto* action = static_cast<const PredefinedAction*>(data);
                                  perform(action->item, *action->targets);
                              }),
                              action, [](gpointer data, GClosure*) { delete static_cast<PredefinedAction*>(data); },
                              GConnectFlags{});
        return item;
    }

private:
    // Being a reference, its address is that of the caller's object, so the handlers stay valid
    // after this short-lived builder is gone.
    const MenuTargets& targets_;
    BuiltMenuBar& built_;
};

} // namespace

BuiltMenuBar build_menu_bar(const shell::MenuBar& menu, const MenuTargets& targets) {
    BuiltMenuBar built;
    built.bar = gtk_menu_bar_new();
    built.accelerators = gtk_accel_group_new();
    Builder builder(targets, built);
    // The bar's top level takes submenus alone; items and separators appear inside them.
    for (const shell::Submenu& submenu : menu.submenus) {
        gtk_menu_shell_append(GTK_MENU_SHELL(built.bar), builder.make(submenu));
    }
    return built;
}

} // namespace korvanel::shell_gtk
