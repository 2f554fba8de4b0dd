#pragma once
// Test support: a headless application in the user interface's test shell
// (its loop on a thread whose role is "main"), with `install_menu` as its
// setup hook unless told otherwise, and a window shell that keeps every menu
// it is given and refuses menus while told to. Like a windowed shell, it
// builds a menu given on another thread on the loop thread (posted there and
// waited for) and notes that it happened.

#include "korvanel/menu/native_menu.hpp"

#include "running_shell.hpp"

#include "korvanel/shell/loop_call.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::menu::testing {

class RecordingMenuShell final : public shell::WindowShell {
public:
    static constexpr std::string_view kRefusal = "menu bar could not be built";

    std::expected<void, std::string> open_main_window(const shell::AppContext&) override { return {}; }
    std::expected<void, std::string> set_menu(const shell::MenuBar& menu) override {
        if (!app_->is_loop_thread()) {
            called_elsewhere_ = true;
            return shell::call_on_loop(*app_, [&] { return build(menu); });
        }
        return build(menu);
    }

    void attach(const shell::AppHandle* app) { app_ = app; }
    void refuse(bool refused) { refused_ = refused; }
    [[nodiscard]] std::vector<shell::MenuBar> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    [[nodiscard]] std::size_t shown_count() {
        std::lock_guard lock(mutex_);
        return shown_.size();
    }
    [[nodiscard]] bool called_elsewhere() const { return called_elsewhere_; }

private:
    std::expected<void, std::string> build(const shell::MenuBar& menu) {
        if (refused_) return std::unexpected(std::string(kRefusal));
        std::lock_guard lock(mutex_);
        shown_.push_back(menu);
        return {};
    }

    const shell::AppHandle* app_ = nullptr;
    std::atomic<bool> refused_{false};
    std::atomic<bool> called_elsewhere_{false};
    std::mutex mutex_;
    std::vector<shell::MenuBar> shown_;
};

enum class Setup { None, InstallMenu };

class MenuApp {
public:
    explicit MenuApp(Setup setup = Setup::InstallMenu, bool refuse_first_menu = false) {
        auto windows = std::make_unique<RecordingMenuShell>();
        shell_ = windows.get();
        shell_->refuse(refuse_first_menu);
        shell::AppSettings settings = ui::testing::test_settings();
        settings.windows = std::move(windows);
        shell::AppBuilder builder(std::move(settings));
        if (setup == Setup::InstallMenu) {
            builder.setup([this](const shell::AppHandle& app) {
                install_result_ = install_menu(app);
                return std::expected<void, std::string>{};
            });
        }
        handle_.emplace(builder.handle());
        shell_->attach(&*handle_);
        running_.emplace(std::move(builder));
    }

    [[nodiscard]] const shell::AppHandle& handle() const { return *handle_; }
    [[nodiscard]] RecordingMenuShell& windows() const { return *shell_; }
    // What `install_menu` answered during the setup.
    [[nodiscard]] const std::expected<void, std::string>& install_result() const { return install_result_; }

    // Runs `job` on the loop thread and waits for it.
    template <typename Job>
    void on_loop(Job job) const {
        std::promise<void> done;
        (void)handle_->post([&] {
            job();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    RecordingMenuShell* shell_ = nullptr;
    std::expected<void, std::string> install_result_;
    std::optional<shell::AppHandle> handle_;
    std::optional<ui::testing::RunningShell> running_; // stops first
};

} // namespace korvanel::menu::testing
