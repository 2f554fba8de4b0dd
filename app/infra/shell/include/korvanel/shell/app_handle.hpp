#pragma once
// The handle of the running application, held by commands and workers:
// copyable, every operation callable from any thread. Registered state by type
// (`state` stops the process with "state() called before manage() for {}"
// when the type is missing), jobs posted to the loop thread, events emitted to
// every subscriber (never blocking), command invocation, the task pool, the
// three folders, the menu hooks and quitting. What is registered lives until
// the application has stopped, after the loop, the pool and its exit owners.

#include "korvanel/shell/app_folders.hpp"
#include "korvanel/shell/command_call.hpp"
#include "korvanel/shell/event_hub.hpp"
#include "korvanel/shell/event_loop.hpp"
#include "korvanel/shell/menu.hpp"
#include "korvanel/shell/state_registry.hpp"
#include "korvanel/shell/task_pool.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::shell {

struct AppCore;

// Called on the loop thread with the id of a clicked custom menu item.
using MenuEventHandler = std::function<void(const class AppHandle& app, std::string_view item_id)>;

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) noexcept : core_(std::move(core)) {}

    // Registration at run time: false (and `state` dropped) when the type is
    // already registered.
    template <class T>
    bool manage(std::shared_ptr<T> state) const {
        return registry().manage(std::move(state));
    }
    template <class T>
    [[nodiscard]] T& state() const {
        return registry().state<T>();
    }
    template <class T>
    [[nodiscard]] std::shared_ptr<T> shared_state() const {
        return registry().shared<T>();
    }
    // Null when the type is not registered.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> try_state() const {
        return registry().find<T>();
    }
    [[nodiscard]] StateRegistry& registry() const;

    // Runs `job` on the loop thread on a later turn; fails once the loop exits.
    std::expected<void, std::string> post(LoopJob job) const;
    [[nodiscard]] bool is_loop_thread() const noexcept;
    // The loop itself, for adding and removing loop sources on the loop
    // thread (the window connections, the plug-ins' run loop); running and
    // quitting it belong to the application.
    [[nodiscard]] EventLoop& event_loop() const noexcept;

    // Emits to every subscriber that wants the event and answers how many took
    // it; fails only for a refused name.
    std::expected<std::size_t, std::string> emit(std::string_view name, std::string_view payload_json) const;
    [[nodiscard]] EventHub& events() const;

    // Hands the call to the command handler on the calling thread; a name the
    // handler does not take is rejected with "Command {} not found".
    void invoke(std::string name, CommandPayload payload, ReplySink reply) const;

    [[nodiscard]] TaskPool& tasks() const;

    [[nodiscard]] FolderResult app_data_dir() const;
    [[nodiscard]] FolderResult app_cache_dir() const;
    [[nodiscard]] FolderResult resource_dir() const;

    // Installs the application menu (headless: kept, not shown) through the
    // window shell on the loop thread: in place there, else posted and waited
    // for (see loop_call.hpp); the shell's or the loop's error leaves the
    // previous menu installed.
    std::expected<void, std::string> set_menu(MenuBar menu) const;
    [[nodiscard]] std::optional<MenuBar> installed_menu() const;
    void on_menu_event(MenuEventHandler handler) const;
    // What a shell calls on the loop thread when a custom item is clicked.
    void menu_item_clicked(std::string_view item_id) const;

    // The X window id of the main window (the parent of editor windows);
    // none headless. Loop thread.
    [[nodiscard]] std::optional<std::uint64_t> main_window_x_id() const;

    // Asks the loop to exit; the exit sequence then runs on the loop thread.
    void quit() const;

    // `stop` runs once on the loop thread after the exit event and the task
    // pool's stop, the newest owner first. For threads that outlive the exit
    // callback (the engine, the bridge, the command thread).
    void add_exit_owner(std::move_only_function<void()> stop) const;

private:
    std::shared_ptr<AppCore> core_;
};

} // namespace korvanel::shell
