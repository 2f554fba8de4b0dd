#pragma once
// The options of the `korvanel` executable and the folders they choose:
//   --headless (the default) | --window
//   --data-dir PATH, --cache-dir PATH, --resource-dir PATH (over KORVANEL_DATA_DIR,
//     KORVANEL_CACHE_DIR, KORVANEL_RESOURCE_DIR and the XDG folders)
//   --no-mcp (no MCP bridge) | --mcp-write (the bridge with write permission)
//   --control-socket PATH (in place of the default control socket path)
//   --help
// Values also come as --option=VALUE. A refusal is one line of text. Pure,
// apart from `folders_for`, which reads the process environment.

#include "korvanel/shell/app_folders.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvanel::bootstrap {

inline constexpr std::string_view kStartUsage =
    "usage: korvanel [--headless | --window] [--data-dir PATH] [--cache-dir PATH] [--resource-dir PATH]\n"
    "                [--no-mcp | --mcp-write] [--control-socket PATH]\n";
inline constexpr int kUsageExitCode = 64;

struct StartOptions {
    bool window = false;
    bool help = false;
    std::optional<std::string> data_dir;
    std::optional<std::string> cache_dir;
    std::optional<std::string> resource_dir;
    bool mcp = true;
    bool mcp_write = false;
    std::optional<std::filesystem::path> control_socket;
};

[[nodiscard]] std::expected<StartOptions, std::string> parse_start_options(std::span<const std::string_view> arguments);

// The three folders: an option over its variable, then the usual rules.
[[nodiscard]] shell::AppFolders folders_for(const StartOptions& options);

} // namespace korvanel::bootstrap
