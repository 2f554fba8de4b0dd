#pragma once
// Benchmark support: an application with the command dispatcher over the
// application's routes, its loop running on its own thread until destruction.
// `adjust` registers state before the application is built.

#include "korvanel/shell/app_builder.hpp"
#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_dispatcher.hpp"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace bench {

struct RunningDispatcher {
    std::shared_ptr<korvanel::ui::CommandDispatcher> dispatcher =
        std::make_shared<korvanel::ui::CommandDispatcher>(korvanel::ui::application_routes());
    std::optional<korvanel::shell::App> app;
    std::jthread loop;

    explicit RunningDispatcher(korvanel::shell::AppSettings settings,
                               const std::function<void(korvanel::shell::AppBuilder&)>& adjust = {}) {
        korvanel::shell::AppBuilder builder(std::move(settings));
        builder.invoke_handler(dispatcher);
        builder.handle().add_exit_owner([d = dispatcher] { d->stop(); });
        if (adjust) adjust(builder);
        app.emplace(std::move(builder).build(korvanel::shell::AppContext{}));
        std::promise<void> ready;
        auto ready_future = ready.get_future();
        loop = std::jthread([this, ready = std::move(ready)]() mutable {
            app->run([&ready](const korvanel::shell::AppHandle&, korvanel::shell::RunEvent event) {
                if (event == korvanel::shell::RunEvent::Ready) ready.set_value();
            });
        });
        ready_future.wait();
    }
    ~RunningDispatcher() {
        app->handle().quit();
        loop.join();
    }
};

} // namespace bench
