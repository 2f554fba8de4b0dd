#include "korvanel/bootstrap/run.hpp"

#include "korvanel/bootstrap/app_context.hpp"
#include "korvanel/bootstrap/exit_callback.hpp"
#include "korvanel/bootstrap/setup_runtime.hpp"
#include "korvanel/bootstrap/static_state.hpp"
#include "korvanel/shell/quit_signals.hpp"

namespace korvanel::bootstrap {

std::optional<int> run_hidden_cli_if_requested(int argc, const char* const* argv, cli::ProbeEntry probe) {
    return cli::run_if_requested(argc, argv, probe);
}

shell::AppBuilder make_app_builder(shell::AppSettings settings) {
    shell::AppBuilder builder(std::move(settings));
    // No link-opening or file-dialog extension: neither has an interface the
    // user interface could call.
    manage_static_state(builder);
    builder.setup([](const shell::AppHandle& app) { return setup_runtime(app); });
    return builder;
}

int run() {
    auto builder = make_app_builder();
    auto context = build_context_on_large_stack([&] { return generate_context(builder.handle().resource_dir()); });
    shell::App app = std::move(builder).build(std::move(context));
    const shell::QuitSignalWatcher quit_signals([handle = app.handle()] { handle.quit(); });
    return app.run(on_run_event);
}

} // namespace korvanel::bootstrap
