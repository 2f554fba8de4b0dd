#pragma once
// The application as `run` builds it, run in the test process on a thread
// whose role is "main", with empty folders. Test support.

#include "korvanel/bootstrap/exit_callback.hpp"
#include "korvanel/bootstrap/run.hpp"

#include "daw/core/thread_name.hpp"

#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace korvanel::bootstrap::testing {

inline shell::AppSettings test_settings() {
    shell::AppSettings settings;
    settings.folders = shell::AppFolders{};
    return settings;
}

class RunningApplication {
public:
    // `adjust` may change the builder before the application is built.
    explicit RunningApplication(std::function<void(shell::AppBuilder&)> adjust = {}) {
        auto builder = make_app_builder(test_settings());
        if (adjust) adjust(builder);
        app_.emplace(std::move(builder).build(shell::AppContext{}));
        std::promise<void> ready;
        auto ready_future = ready.get_future();
        main_ = std::jthread([this, ready = std::move(ready)]() mutable {
            daw::core::set_current_thread_role("main");
            exit_code_.set_value(app_->run([&ready](const shell::AppHandle& app, shell::RunEvent event) {
                if (event == shell::RunEvent::Ready) ready.set_value();
                on_run_event(app, event);
            }));
        });
        ready_future.wait();
    }
    ~RunningApplication() { quit_and_wait(); }

    [[nodiscard]] shell::AppHandle handle() const { return app_->handle(); }

    // Quits and answers the exit code once everything has stopped.
    int quit_and_wait() {
        if (!main_.joinable()) return code_;
        handle().quit();
        code_ = exit_code_.get_future().get();
        main_.join();
        return code_;
    }

private:
    std::optional<shell::App> app_;
    std::promise<int> exit_code_;
    int code_ = -1;
    std::jthread main_;
};

} // namespace korvanel::bootstrap::testing
