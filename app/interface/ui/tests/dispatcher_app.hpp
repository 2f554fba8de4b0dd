#pragma once
// Test support: the shell running on a thread whose role is "main", with a
// command dispatcher over the application's routes, where `routes` adds test
// routes or replaces application routes of the same name, `folders` are
// the application's folders and `tasks` shapes its task pool. `call` invokes from the calling thread and waits
// for the one answer.

#include "running_shell.hpp"

#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui::testing {

class DispatcherApp {
public:
    explicit DispatcherApp(const std::vector<CommandRoute>& routes = {},
                           const std::function<void(shell::AppBuilder&)>& adjust = {},
                           std::optional<shell::AppFolders> folders = std::nullopt,
                           shell::TaskPoolOptions tasks = {}) {
        for (const CommandRoute& route : application_routes().routes()) {
            const bool replaced = std::any_of(routes.begin(), routes.end(),
                                              [&](const CommandRoute& own) { return own.name == route.name; });
            if (!replaced) routes_.push_back(route);
        }
        routes_.insert(routes_.end(), routes.begin(), routes.end());
        std::stable_sort(routes_.begin(), routes_.end(),
                         [](const CommandRoute& a, const CommandRoute& b) { return a.name.size() < b.name.size(); });
        table_.emplace(routes_);
        dispatcher_ = std::make_shared<CommandDispatcher>(*table_);

        shell::AppSettings settings = test_settings();
        if (folders) settings.folders = std::move(folders);
        settings.tasks = std::move(tasks);
        shell::AppBuilder builder(std::move(settings));
        builder.invoke_handler(dispatcher_);
        builder.handle().add_exit_owner([dispatcher = dispatcher_] { dispatcher->stop(); });
        if (adjust) adjust(builder);
        shell_.emplace(std::move(builder));
    }

    void stop() { shell_->stop(); }

    [[nodiscard]] shell::AppHandle handle() const { return shell_->handle(); }

    shell::CommandOutcome call(std::string name, shell::CommandPayload payload) {
        auto answer = std::make_shared<std::promise<shell::CommandOutcome>>();
        auto future = answer->get_future();
        handle().invoke(std::move(name), std::move(payload),
                        [answer](shell::CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return future.get();
    }
    shell::CommandOutcome call(std::string name, std::string payload_json) {
        return call(std::move(name), shell::CommandPayload(shell::JsonPayload{std::move(payload_json)}));
    }

private:
    std::vector<CommandRoute> routes_;
    std::optional<RouteTable> table_;
    std::shared_ptr<CommandDispatcher> dispatcher_;
    std::optional<RunningShell> shell_;
};

} // namespace korvanel::ui::testing
