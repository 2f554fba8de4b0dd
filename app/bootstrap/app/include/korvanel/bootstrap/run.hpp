#pragma once
// The process entry. `run_hidden_cli_if_requested` answers an exit code when
// the arguments ask for the probe child (nothing of the application exists
// then); otherwise `run` starts the application on the calling (main) thread
// with the options of start_options.hpp and returns its exit code once
// everything has stopped (64 for options it cannot take). SIGINT and SIGTERM
// quit; a second SIGINT ends the process at once. With `--window` it runs on
// the window shell module (window_shell_loader.hpp): the same start-up and the
// control socket, no MCP bridge of its own (the page starts it, so `--no-mcp`
// and `--mcp-write` are refused), and 64 with one line when the module is
// missing or no display can be opened.

#include "korvanel/audio_engine/audio_backend_factory.hpp"
#include "korvanel/cli/plugin_probe.hpp"
#include "korvanel/shell/app_builder.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace korvanel::bootstrap {

[[nodiscard]] std::optional<int> run_hidden_cli_if_requested(int argc, const char* const* argv,
                                                             cli::ProbeEntry probe);

// The builder with the registered state, the command handler and the setup
// step installed (the first steps of `run`): the setup runs `setup_runtime`,
// then installs the native menu, and the first error ends it. The audio
// engine, the device lists and the device subscriber use back ends from
// `backends`.
[[nodiscard]] shell::AppBuilder make_app_builder(
    shell::AppSettings settings = {},
    audio_engine::AudioBackendFactory backends = audio_engine::system_audio_backend_factory());

int run(std::span<const std::string_view> arguments);

} // namespace korvanel::bootstrap
