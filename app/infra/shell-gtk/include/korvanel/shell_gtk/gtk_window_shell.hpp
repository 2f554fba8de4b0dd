#pragma once
// The window shell: a GtkWindow "main" holding the installed menu as a
// GtkMenuBar over a WebKitWebView that starts on
// "korvanel://localhost/{start page}", served from the context's asset folder
// only (see resource_scheme.hpp). Pages of that origin, and no other, get the
// bridge of page_bridge.hpp: their calls go to the application's command
// delivery, answers come back with the page's scripts on the loop thread, and
// events reach the page from one bounded subscription drained on the loop
// thread, the meter updates waiting together coalesced to the newest.
// Navigation to any other address and new windows are refused, so no remote
// page can reach a command. Closing the window quits the application.
// Everything but the constructor runs on the loop thread.

#include "korvanel/shell/event_loop.hpp"
#include "korvanel/shell/window_shell.hpp"

#include <memory>
#include <string_view>

namespace korvanel::shell_gtk {

class GtkWindowShell final : public shell::WindowShell {
public:
    // Events wait in a queue of this many; the oldest go first when it is full.
    static constexpr std::size_t kEventCapacity = 1024;

    // GTK must be initialised; `loop` outlives the shell.
    explicit GtkWindowShell(shell::EventLoop& loop);
    ~GtkWindowShell() override;
    GtkWindowShell(const GtkWindowShell&) = delete;
    GtkWindowShell& operator=(const GtkWindowShell&) = delete;

    std::expected<void, std::string> open_main_window(const shell::AppContext& context) override;
    std::expected<void, std::string> set_menu(const shell::MenuBar& menu) override;
    void attach(shell::WindowServices& services) override;
    [[nodiscard]] std::optional<std::uint64_t> main_window_x_id() const override;

    // Activates the shown custom item `item_id` through GTK, as a click does;
    // false when no such item is shown.
    bool activate_menu_item(std::string_view item_id);
    // Closes the main window as its close button does: the application quits.
    void close_main_window();

    struct Window;

private:
    shell::EventLoop& loop_;
    shell::WindowServices* services_ = nullptr;
    std::optional<shell::MenuBar> menu_; // installed before the window opened
    std::shared_ptr<Window> window_;
};

} // namespace korvanel::shell_gtk
