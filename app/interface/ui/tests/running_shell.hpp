#pragma once
// Test support: an application built from `builder`, run on a thread whose role
// is "main" until `stop` (or destruction). The constructor returns once the
// setup hook has run and the loop is ready.

#include "korvanel/shell/app_builder.hpp"

#include "daw/core/thread_name.hpp"

#include <future>
#include <optional>
#include <thread>

namespace korvanel::ui::testing {

// Settings with empty folders, so no test touches the user's.
inline shell::AppSettings test_settings() {
    shell::AppSettings settings;
    settings.folders = shell::AppFolders{};
    return settings;
}

class RunningShell {
public:
    explicit RunningShell(shell::AppBuilder builder) : app_(std::move(builder).build(shell::AppContext{})) {
        std::promise<void> ready;
        main_ = std::jthread([this, &ready] {
            daw::core::set_current_thread_role("main");
            app_.run([&ready](const shell::AppHandle&, shell::RunEvent event) {
                if (event == shell::RunEvent::Ready) ready.set_value();
            });
        });
        ready.get_future().wait();
    }
    ~RunningShell() { stop(); }
    RunningShell(const RunningShell&) = delete;
    RunningShell& operator=(const RunningShell&) = delete;

    void stop() {
        if (!main_.joinable()) return;
        handle().quit();
        main_.join();
    }

    [[nodiscard]] shell::AppHandle handle() const { return app_.handle(); }

private:
    shell::App app_;
    std::jthread main_;
};

} // namespace korvanel::ui::testing
