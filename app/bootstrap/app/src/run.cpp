#include "korvanel/bootstrap/run.hpp"

#include "korvanel/bootstrap/app_context.hpp"
#include "korvanel/bootstrap/exit_callback.hpp"
#include "korvanel/bootstrap/headless_start.hpp"
#include "korvanel/bootstrap/setup_runtime.hpp"
#include "korvanel/bootstrap/start_options.hpp"
#include "korvanel/bootstrap/static_state.hpp"
#include "korvanel/bootstrap/window_shell_loader.hpp"
#include "korvanel/menu/native_menu.hpp"
#include "korvanel/shell/quit_signals.hpp"
#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_dispatcher.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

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

namespace {

constexpr std::string_view kNoWindowShell = "korvanel: --window needs the window shell, which this build does not have "
                                            "yet; start without it for the headless back end\n";

void say_error(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// The loop and window shell for `--window`, or the exit code of a refusal already reported.
std::expected<shell::WindowShellParts, int> window_shell_for(const StartOptions& options) {
    // The page starts the bridge itself (through "mcp_set_settings").
    if (!options.mcp || options.mcp_write) {
        say_error("korvanel: --window starts no MCP bridge of its own (the user interface does), so --no-mcp and "
                  "--mcp-write do not go with it\n");
        return std::unexpected(kUsageExitCode);
    }
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    auto loaded = load_window_shell(window_shell_module_path(executable));
    if (loaded) return std::move(*loaded);
    if (loaded.error().no_display) {
        say_error("korvanel: --window " + loaded.error().text + "\n");
    } else {
        // A build without the module says only that; a module that is there but broken says why first.
        if (loaded.error().module_found) say_error("korvanel: window shell module: " + loaded.error().text + "\n");
        say_error(kNoWindowShell);
    }
    return std::unexpected(kUsageExitCode);
}

} // namespace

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
    shell::AppSettings settings;
    if (options->window) {
        auto parts = window_shell_for(*options);
        if (!parts) return parts.error();
        settings.loop = std::move(parts->loop);
        settings.windows = std::move(parts->windows);
    }
    settings.folders = folders_for(*options);
    auto builder = make_app_builder(std::move(settings));
    auto context = build_context_on_large_stack([&] { return generate_context(builder.handle().resource_dir()); });
    shell::App app = std::move(builder).build(std::move(context));
    const shell::QuitSignalWatcher quit_signals([handle = app.handle()] { handle.quit(); });
    // With a window the control socket opens as headless, beside the page; the bridge is the page's.
    const HeadlessStart start{options->mcp && !options->window, options->mcp_write, options->control_socket,
                              options->window};
    bool unreachable = false;
    const int code = app.run([&start, &unreachable](const shell::AppHandle& handle, shell::RunEvent event) {
        if (event == shell::RunEvent::Ready) unreachable = !start_headless(handle, start);
        on_run_event(handle, event);
    });
    return unreachable ? kNoControlChannelExitCode : code;
}

} // namespace korvanel::bootstrap
