// The `korvanel` executable: a probe child when the scanner asks for one,
// otherwise the application.

#include "korvanel/bootstrap/run.hpp"
#include "korvanel/plugin_catalog/probe_child.hpp"
#include "korvanel/process_heap/keep_freed_pages.hpp"
#include "korvanel/shell/quit_signals.hpp"

#include "daw/plugin_api/plugin_crash_report.hpp"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    // Before anything else, so a probe that writes to a closed pipe gets an
    // error to report instead of dying.
    korvanel::shell::ignore_broken_pipe_signal();
    // The entry that runs the probe child.
    constexpr korvanel::cli::ProbeEntry probe_entry = korvanel::plugin_catalog::run_probe_child;
    if (const auto code = korvanel::bootstrap::run_hidden_cli_if_requested(argc, argv, probe_entry)) {
        korvanel::cli::end_probe_process(*code);
    }
    // Before the application starts its threads.
    korvanel::process_heap::keep_freed_pages();
    // A plug-in that crashes while it renders is named on standard error.
    daw::plugin_api::install_plugin_crash_report();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return korvanel::bootstrap::run(arguments);
}
