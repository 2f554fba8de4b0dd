#pragma once
// Test support: the application's routes with one more synchronous command,
// "test_holds_the_command_thread", whose body holds the command thread until
// it is released (at most 60 s), to show what does not wait behind a long
// synchronous body. One held call at a time; `routes`, `wait_until_running`
// and `release` from any thread.

#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_context.hpp"
#include "korvanel/ui/command_route.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <vector>

namespace korvanel::ui::testing {

class HeldSyncCommand {
public:
    static constexpr std::string_view name = "test_holds_the_command_thread";

    static HeldSyncCommand& instance() {
        static HeldSyncCommand held;
        return held;
    }

    // The application's routes and the holding command, in the table's order.
    [[nodiscard]] static const RouteTable& routes() {
        static const std::vector<CommandRoute> all = [] {
            std::vector<CommandRoute> table(application_routes().routes().begin(), application_routes().routes().end());
            table.push_back({name, CommandKind::Sync, CommandFamily::Dispatcher, &hold});
            std::ranges::stable_sort(table, {}, [](const CommandRoute& route) { return route.name.size(); });
            return table;
        }();
        static const RouteTable table(all);
        return table;
    }

    // Whether a call holds the command thread within `limit`.
    [[nodiscard]] bool wait_until_running(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return running_; });
    }

    // Lets the held call end; whether it still held the command thread.
    bool release() {
        bool was_running = false;
        {
            const std::scoped_lock lock(mutex_);
            was_running = running_;
            released_ = true;
        }
        changed_.notify_all();
        return was_running;
    }

private:
    static void hold(CommandContext& call) {
        call.take().answer([] {
            HeldSyncCommand& held = instance();
            std::unique_lock lock(held.mutex_);
            held.released_ = false;
            held.running_ = true;
            held.changed_.notify_all();
            held.changed_.wait_for(lock, std::chrono::seconds(60), [&held] { return held.released_; });
            held.running_ = false;
        });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool released_ = false;
};

} // namespace korvanel::ui::testing
