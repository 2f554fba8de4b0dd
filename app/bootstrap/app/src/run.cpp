#include "korvanel/bootstrap/run.hpp"

#include "korvanel/bootstrap/app_context.hpp"
#include "korvanel/bootstrap/exit_callback.hpp"
#include "korvanel/bootstrap/headless_start.hpp"
#include "korvanel/bootstrap/setup_runtime.hpp"
#include "korvanel/bootstrap/start_options.hpp"
#include "korvanel/bootstrap/static_state.hpp"
#include "korvanel/menu/native_menu.hpp"
#include "korvanel/shell/quit_signals.hpp"
#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_dispatcher.hpp"

#include <cstdio>

namespace korvanel::bootstrap {

std::optional<int> run_hidden_cli_if_requested(int argc, const char* const* argv, cli::ProbeEntry probe) {
    return cli::run_if_requested(argc, argv, probe);
}

shell::AppBuilder make_app_builder(shell::AppSettings settings, audio_engine::AudioBackendFactory backends) {
    shell::AppBuilder builder(std::move(settings));
    // No link-opening or file-dialog extension: neither has an interface the
    // user interface could call.
    auto main_thread = std::make_shared<ExitMainThreadDispatcher>();
    manage_static_state(builder, backends, main_thread);
    auto dispatcher = std::make_shared<ui::CommandDispatcher>(ui::application_routes());
    builder.invoke_handler(dispatcher);
    // The command thread outlives the exit callback; it stops before the state it uses is released.
    builder.handle().add_exit_owner([dispatcher] { dispatcher->stop(); });
    builder.setup([backends = std::move(backends), main_thread](const shell::AppHandle& app) {
        if (auto ran = setup_runtime(app, backends, main_thread); !ran) return ran;
        return menu::install_menu(app);
    });
    return builder;
}

int run(std::span<const std::string_view> arguments) {
    auto options = parse_start_options(arguments);
    if (!options) {
        std::fprintf(stderr, "korvanel: %s\n%.*s", options.error().c_str(), static_cast<int>(kStartUsage.size()),
                     kStartUsage.data());
        return kUsageExitCode;
    }
    if (options->help) {
        std::fwrite(kStartUsage.data(), 1, kStartUsage.size(), stdout);
        return 0;
    }
    if (options->window) {
        std::fputs("korvanel: --window needs the window shell, which this build does not have yet; "
                   "start without it for the headless back end\n",
                   stderr);
        return kUsageExitCode;
    }
    shell::AppSettings settings;
    settings.folders = folders_for(*options);
    auto builder = make_app_builder(std::move(settings));
    auto context = build_context_on_large_stack([&] { return generate_context(builder.handle().resource_dir()); });
    shell::App app = std::move(builder).build(std::move(context));
    const shell::QuitSignalWatcher quit_signals([handle = app.handle()] { handle.quit(); });
    const HeadlessStart start{options->mcp, options->mcp_write, options->control_socket};
    return app.run([&start](const shell::AppHandle& handle, shell::RunEvent event) {
        if (event == shell::RunEvent::Ready) start_headless(handle, start);
        on_run_event(handle, event);
    });
}

} // namespace korvanel::bootstrap
