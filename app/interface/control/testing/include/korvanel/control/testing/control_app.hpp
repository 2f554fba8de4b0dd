#pragma once
// Test and benchmark support: the shell with the application's command
// dispatcher, running on a thread whose role is "main", and a control server
// on a socket in a fresh temporary folder (removed at the end). Clients speak
// to it with `ControlClient`; a server or client that cannot start stops the
// process with its text.

#include "korvanel/control/control_client.hpp"
#include "korvanel/control/control_server.hpp"

#include "korvanel/shell/app_builder.hpp"
#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_dispatcher.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/thread_name.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <stdlib.h>

namespace korvanel::control::testing {

struct TempFolder {
    std::filesystem::path root;
    TempFolder() {
        char pattern[] = "/tmp/korvanel-control-XXXXXX";
        root = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(root); }
};

class ControlApp {
public:
    explicit ControlApp(ControlServerOptions options = {}) {
        shell::AppSettings settings;
        settings.folders = shell::AppFolders{};
        shell::AppBuilder builder(std::move(settings));
        auto dispatcher = std::make_shared<ui::CommandDispatcher>(ui::application_routes());
        builder.invoke_handler(dispatcher);
        builder.handle().add_exit_owner([dispatcher] { dispatcher->stop(); });
        app_.emplace(std::move(builder).build(shell::AppContext{}));
        std::promise<void> ready;
        main_ = std::jthread([this, &ready] {
            daw::core::set_current_thread_role("main");
            app_->run([&ready](const shell::AppHandle&, shell::RunEvent event) {
                if (event == shell::RunEvent::Ready) ready.set_value();
            });
        });
        ready.get_future().wait();
        std::filesystem::create_directories(folder.root / "run");
        if (options.path.empty()) options.path = folder.root / "run" / "control.sock";
        auto started = ControlServer::start(handle(), std::move(options));
        if (!started) daw::core::fatal_invariant(started.error().text);
        server = std::move(*started);
    }
    ~ControlApp() {
        if (server) server->stop();
        handle().quit();
        main_.join();
    }

    [[nodiscard]] shell::AppHandle handle() const { return app_->handle(); }
    [[nodiscard]] std::filesystem::path socket_path() const { return folder.root / "run" / "control.sock"; }

    [[nodiscard]] ControlClient connect() const {
        auto client = ControlClient::connect(socket_path());
        if (!client) daw::core::fatal_invariant(client.error());
        return std::move(*client);
    }

    TempFolder folder;
    std::unique_ptr<ControlServer> server;

private:
    std::optional<shell::App> app_;
    std::jthread main_;
};

} // namespace korvanel::control::testing
