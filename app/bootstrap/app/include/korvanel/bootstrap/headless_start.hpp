#pragma once
// What the application does once it is ready (loop thread, once; with a
// window, too, without the bridge):
// it opens the control socket (a socket in use leaves the control channel
// off with one "[control] ..." line on standard error; any other failure
// does so only with a window: without one nothing could reach the
// application, so it says so and quits),
// starts the MCP bridge through the "mcp_set_settings" command unless asked
// not to, and then says on standard output, in this order,
//   korvanel: mcp bridge listening at {url} (descriptor {path})
//   korvanel: control socket {path}
//   korvanel: ready
// (a line only for what runs; "(no descriptor)" when another instance owns the
// data folder; the bridge's token is never printed). The control channel stops
// among the exit owners, before the command thread.

#include "korvanel/control/control_server.hpp"
#include "korvanel/shell/app_handle.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace korvanel::bootstrap {

struct HeadlessStart {
    bool mcp = true;
    bool mcp_write = false;
    std::optional<std::filesystem::path> control_socket; // none: the default path
    bool window = false;
};

// Exit code of a start without a window whose control socket cannot be opened.
inline constexpr int kNoControlChannelExitCode = 73;

// Every command of the route table with its kind, as the control channel lists them.
[[nodiscard]] std::vector<control::CommandListing> command_listing();

// False when it quit for want of a control channel.
bool start_headless(const shell::AppHandle& app, const HeadlessStart& start);

} // namespace korvanel::bootstrap
