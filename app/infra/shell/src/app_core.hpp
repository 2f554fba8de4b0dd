/*
 * Holds the state shared behind the application's handles, with one mutex each for the command
 * handler, the menu with its click handler, and the exit owners. Member order is part of the
 * design: destruction runs in reverse, so the task pool goes before the window shell, and the loop
 * goes last.
 */
#pragma once
// What every copy of an application handle shares. Internal to the shell.

#include "app_window_services.hpp"
#include "korvanel/shell/app_handle.hpp"
#include "korvanel/shell/window_shell.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvanel::shell {

struct AppCore {
    AppCore(std::unique_ptr<EventLoop> loop_, std::unique_ptr<WindowShell> windows_, AppFolders folders_,
            TaskPoolOptions task_options)
        : loop(std::move(loop_)), window_services(*this), windows(std::move(windows_)), folders(std::move(folders_)),
          tasks(std::move(task_options)) {
        // Runs in the body, once all members are built, so the services already refer to a
        // complete core.
        windows->attach(window_services);
    }

    std::unique_ptr<EventLoop> loop;
    AppWindowServices window_services; // outlives the window shell, which it serves
    std::unique_ptr<WindowShell> windows;
    const AppFolders folders;
    StateRegistry registry;
    EventHub events;
    TaskPool tasks;
    std::mutex handler_mutex;
    std::shared_ptr<CommandHandler> handler;

    std::mutex menu_mutex;
    std::optional<MenuBar> menu;
    MenuEventHandler menu_handler;

    std::mutex owners_mutex;
    std::vector<std::move_only_function<void()>> exit_owners;
};

} // namespace korvanel::shell
