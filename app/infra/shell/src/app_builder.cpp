#include "korvanel/shell/app_builder.hpp"

#include "app_core.hpp"
#include "korvanel/shell/headless_event_loop.hpp"

namespace korvanel::shell {

AppBuilder::AppBuilder(AppSettings settings) {
    auto loop = settings.loop ? std::move(settings.loop) : std::make_unique<HeadlessEventLoop>();
    auto windows = settings.windows ? std::move(settings.windows) : std::make_unique<HeadlessWindowShell>();
    auto folders = settings.folders ? std::move(*settings.folders) : AppFolders::from_process();
    core_ = std::make_shared<AppCore>(std::move(loop), std::move(windows), std::move(folders),
                                      std::move(settings.tasks));
}

AppBuilder& AppBuilder::invoke_handler(std::shared_ptr<CommandHandler> handler) {
    std::lock_guard lock(core_->handler_mutex);
    core_->handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

App AppBuilder::build(AppContext context) && { return App(std::move(core_), std::move(context), std::move(setup_)); }

int App::run(RunCallback on_event) {
    const AppHandle app = handle();
    AppCore& core = *core_;
    core.loop->run(LoopCallbacks{
        .on_start =
            [&] {
                if (auto opened = core.windows->open_main_window(context_); !opened) {
                    daw::core::fatal_invariant("failed to open the main window: " + opened.error());
                }
                if (setup_) {
                    if (auto done = setup_(app); !done) daw::core::fatal_invariant("Failed to setup app: " + done.error());
                }
                if (on_event) on_event(app, RunEvent::Ready);
            },
        .on_exit = [&] { if (on_event) on_event(app, RunEvent::Exit); },
    });

    // The pool first: a job still running (an engine restart) may start what
    // an exit owner stops, so the owners run once no job can start anything.
    core.tasks.shutdown();
    // Threads that outlived the exit callback stop before the state they use is freed.
    for (;;) {
        std::move_only_function<void()> stop;
        {
            std::lock_guard lock(core.owners_mutex);
            if (core.exit_owners.empty()) break;
            stop = std::move(core.exit_owners.back());
            core.exit_owners.pop_back();
        }
        stop();
    }
    // Dropped outside their locks: they may hold handles of this application.
    std::shared_ptr<CommandHandler> handler;
    MenuEventHandler menu_handler;
    {
        std::lock_guard lock(core.handler_mutex);
        handler.swap(core.handler);
    }
    {
        std::lock_guard lock(core.menu_mutex);
        menu_handler.swap(core.menu_handler);
    }
    handler.reset();
    menu_handler = nullptr;
    setup_ = nullptr;
    on_event = nullptr;
    core.registry.release_all();
    return 0;
}

} // namespace korvanel::shell
