#pragma once
// Builds and runs the application on the thread that calls `App::run`, which
// becomes the loop (main) thread. Order of a run: the main window opens, the
// setup hook runs on the loop thread (an error stops the process with "Failed
// to setup app: {}"), the run callback hears `RunEvent::Ready`, the loop runs
// until quit; then posting fails, queued jobs are dropped unrun, the callback
// hears `RunEvent::Exit` once, the task pool stops (its running jobs end),
// exit owners stop (newest first), and registered state is released in
// reverse registration order.
// Registering a type twice on the builder stops the process with "state for
// type '{}' is already being managed".

#include "korvanel/shell/app_handle.hpp"
#include "korvanel/shell/window_shell.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvanel::shell {

struct AppSettings {
    std::unique_ptr<EventLoop> loop;          // null: a headless loop
    std::unique_ptr<WindowShell> windows;     // null: no window
    std::optional<AppFolders> folders;        // null: from the process environment
    TaskPoolOptions tasks;
};

enum class RunEvent { Ready, Exit };

using SetupHook = std::move_only_function<std::expected<void, std::string>(const AppHandle& app)>;
using RunCallback = std::move_only_function<void(const AppHandle& app, RunEvent event)>;

class App {
public:
    [[nodiscard]] AppHandle handle() const { return AppHandle(core_); }
    // Once; returns the process exit code when everything has stopped.
    int run(RunCallback on_event);

private:
    friend class AppBuilder;
    App(std::shared_ptr<AppCore> core, AppContext context, SetupHook setup)
        : core_(std::move(core)), context_(std::move(context)), setup_(std::move(setup)) {}

    std::shared_ptr<AppCore> core_;
    AppContext context_;
    SetupHook setup_;
};

class AppBuilder {
public:
    explicit AppBuilder(AppSettings settings = {});

    template <class T>
    AppBuilder& manage(std::shared_ptr<T> state) {
        if (!handle().manage(std::move(state))) {
            daw::core::fatal_invariant("state for type '" + std::string(type_name<T>()) +
                                       "' is already being managed");
        }
        return *this;
    }
    AppBuilder& invoke_handler(std::shared_ptr<CommandHandler> handler);
    AppBuilder& setup(SetupHook hook);

    // The handle of the application being built (registrations, folders).
    [[nodiscard]] AppHandle handle() const { return AppHandle(core_); }

    [[nodiscard]] App build(AppContext context) &&;

private:
    std::shared_ptr<AppCore> core_;
    SetupHook setup_;
};

} // namespace korvanel::shell
