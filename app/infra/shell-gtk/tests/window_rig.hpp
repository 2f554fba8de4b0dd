#pragma once
// An application on the window shell for tests: the real loop and window over
// a test display, a folder of pages the test writes, and a command handler that
// answers a few commands and records what pages report through "report". The
// application runs on the calling thread until the pages have reported as
// often as the test waits for, or until a watchdog gives up.

#include "korvanel/shell/app_builder.hpp"
#include "korvanel/shell_gtk/gtk_window_shell.hpp"
#include "korvanel/shell_gtk/open_window_shell.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::shell_gtk::testing {

// Whether GTK can open the test display; the window tests skip without one.
inline bool display_available() {
    static const bool available = [] {
        auto opened = open_window_shell();
        return opened.has_value();
    }();
    return available;
}

using CommandBody = std::function<void(const shell::AppHandle& app, shell::CommandCall& call)>;

class RecordingHandler final : public shell::CommandHandler {
public:
    std::map<std::string, CommandBody, std::less<>> bodies;
    std::function<void(const shell::AppHandle& app, const daw::core::json::Value& report)> on_report;

    std::vector<daw::core::json::Value> reports;
    std::vector<std::string> called;
    std::size_t wanted_reports = 1;

    bool handle(const shell::AppHandle& app, shell::CommandCall& call) override {
        called.push_back(call.name);
        if (call.name == "report") {
            const auto* json = std::get_if<shell::JsonPayload>(&call.payload);
            auto parsed = daw::core::json::parse(json != nullptr ? json->text : "null");
            reports.push_back(parsed ? *parsed : daw::core::json::Value("unreadable report"));
            call.reply.resolve("null");
            if (on_report) on_report(app, reports.back());
            if (reports.size() >= wanted_reports) app.quit();
            return true;
        }
        const auto body = bodies.find(call.name);
        if (body == bodies.end()) return false;
        body->second(app, call);
        return true;
    }
};

class WindowRig {
public:
    WindowRig() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("korvanel-window-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(folder_ / "ui");
        handler = std::make_shared<RecordingHandler>();
    }
    ~WindowRig() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    [[nodiscard]] std::filesystem::path ui() const { return folder_ / "ui"; }
    [[nodiscard]] std::filesystem::path folder() const { return folder_; }

    void write(const std::filesystem::path& relative, const std::string& text) const {
        std::filesystem::create_directories((ui() / relative).parent_path());
        std::ofstream(ui() / relative, std::ios::binary) << text;
    }

    // A page whose script runs once the bridge is there.
    void write_page(const std::string& name, const std::string& script) const {
        write(name, "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>\n" + script +
                        "\n</script></body></html>\n");
    }

    // Runs the application on `start_page` until the reports arrived or the watchdog quit it.
    void run(const std::string& start_page, std::function<void(const shell::AppHandle&)> setup = {}) {
        auto opened = open_window_shell();
        ASSERT_TRUE(opened.has_value()) << opened.error().text;
        windows = static_cast<GtkWindowShell*>(opened->windows.get());
        shell::AppSettings settings;
        settings.loop = std::move(opened->loop);
        settings.windows = std::move(opened->windows);
        settings.folders = shell::AppFolders{folder_ / "data", folder_ / "cache", folder_};
        shell::AppBuilder builder(std::move(settings));
        builder.invoke_handler(handler);
        builder.setup([setup = std::move(setup)](const shell::AppHandle& app) -> std::expected<void, std::string> {
            if (setup) setup(app);
            return {};
        });
        shell::AppContext context;
        context.start_page = start_page;
        context.asset_dir = ui();
        shell::App app = std::move(builder).build(std::move(context));

        std::mutex mutex;
        std::condition_variable stopped;
        bool done = false;
        std::thread watchdog([&, handle = app.handle()] {
            std::unique_lock lock(mutex);
            if (!stopped.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
                timed_out = true;
                handle.quit();
            }
        });
        app.run({});
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        stopped.notify_one();
        watchdog.join();
        windows = nullptr;
    }

    std::shared_ptr<RecordingHandler> handler;
    GtkWindowShell* windows = nullptr; // while `run` runs
    bool timed_out = false;

private:
    static int& counter() {
        static int next = 0;
        return next;
    }
    std::filesystem::path folder_;
};

} // namespace korvanel::shell_gtk::testing
