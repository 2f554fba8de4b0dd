/*
 * Brings up the ways to reach a running application from outside and announces them on standard
 * output. The control socket is opened first, synchronously; the MCP bridge is then started
 * through a command whose answer arrives in a callback. The socket and ready lines wait for that
 * answer, so a reader that sees the ready line knows both attempts are over.
 */
#include "korvanel/bootstrap/headless_start.hpp"

#include "korvanel/mcp/mcp_bridge_state.hpp"
#include "korvanel/ui/application_routes.hpp"

#include "daw/core/json_parse.hpp"

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

namespace korvanel::bootstrap {
namespace {

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    // Flushed each time because standard output into a pipe or file is usually buffered in blocks,
    // and a parent process waiting for the ready line would not see it.
    std::fflush(stdout);
}

std::optional<std::string> process_environment(std::string_view name) {
    // The name is copied into a string because a string_view need not end in a null character. A
    // variable set to nothing comes back as an empty string, distinct from an unset one.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Why the control channel is off: in use by another instance, or anything else.
struct ChannelOff {
    bool in_use = false;
    std::string why;
};

// The socket's line, or why the channel is off.
std::expected<std::string, ChannelOff> open_control_channel(const shell::AppHandle& app, const HeadlessStart& start) {
    std::filesystem::path path;
    // Only the default runtime folder is narrowed: the data folder is the
    // application's own, and a folder the user named keeps its mode.
    bool runtime_folder = false;
    if (start.control_socket) {
        // Made absolute against the current folder, so the announced path also holds for a reader
        // started elsewhere.
        path = std::filesystem::absolute(*start.control_socket);
    } else {
        auto found = control::default_socket_path(process_environment, app.app_data_dir());
        if (!found) return std::unexpected(ChannelOff{false, std::move(found.error())});
        path = std::move(*found);
        const auto data_dir = app.app_data_dir();
        // With the data folder /d, a socket at /d/s gives false and one at /run/k/s gives true.
        // Without a data folder the path must have come from elsewhere, so it counts as a runtime
        // folder.
        runtime_folder = !data_dir || path.parent_path() != *data_dir;
    }
    // Missing folders of the path are created private, as for the default path.
    if (auto ready = control::prepare_socket_folder(path.parent_path(), runtime_folder); !ready) {
        return std::unexpected(ChannelOff{false, std::move(ready.error())});
    }
    control::ControlServerOptions options;
    // Copied, not moved: the path is still needed below for the in-use text and the announced
    // line.
    options.path = path;
    options.commands = command_listing();
    auto server = control::ControlServer::start(app, std::move(options));
    if (!server) {
        if (server.error().in_use) return std::unexpected(ChannelOff{true, "socket " + path.string() + " is in use"});
        return std::unexpected(ChannelOff{false, std::move(server.error().text)});
    }
    std::shared_ptr<control::ControlServer> running = std::move(*server);
    // The closure shares ownership of the server, which keeps it alive after this function returns
    // and until the exit owners run.
    app.add_exit_owner([running] { running->stop(); });
    return "korvanel: control socket " + path.string() + "\n";
}

std::string bridge_line(const shell::AppHandle& app, const shell::CommandOutcome& outcome) {
    auto& bridge = app.state<mcp::McpBridgeState>();
    const auto status = bridge.status();
    const std::string url = status.descriptor ? status.descriptor->url : std::string();
    // A second instance on the data folder runs its bridge without one.
    if (!bridge.descriptor_owner()) return "korvanel: mcp bridge listening at " + url + " (no descriptor)\n";
    // The descriptor's path is read from the command's answer; if that is not an object with a
    // string under this key, the path stays empty and the line is still printed.
    const auto answer = daw::core::json::parse(outcome.json);
    std::string descriptor_path;
    if (answer && answer->is_object() && answer->contains("descriptorPath") && (*answer)["descriptorPath"].is_string()) {
        descriptor_path = (*answer)["descriptorPath"].get<std::string>();
    }
    return "korvanel: mcp bridge listening at " + url + " (descriptor " + descriptor_path + ")\n";
}

} // namespace

std::vector<control::CommandListing> command_listing() {
    std::vector<control::CommandListing> listing;
    for (const ui::CommandRoute& route : ui::application_routes().routes()) {
        // Any kind other than Sync and Async is listed as a dispatcher, so a kind added later
        // needs its own branch here.
        const char* kind = route.kind == ui::CommandKind::Sync    ? "sync"
                           : route.kind == ui::CommandKind::Async ? "async"
                                                                  : "dispatcher";
        listing.push_back({std::string(route.name), kind});
    }
    return listing;
}

bool start_headless(const shell::AppHandle& app, const HeadlessStart& start) {
    auto channel = open_control_channel(app, start);
    // Quits only when all three hold: the channel failed, not because the socket is in use, and
    // there is no window. Every other failure falls through to the one-line notice.
    if (!channel && !channel.error().in_use && !start.window) {
        std::fprintf(stderr, "korvanel: control socket not opened: %s; without a window nothing could reach it\n",
                     channel.error().why.c_str());
        app.quit();
        return false;
    }
    if (!channel) std::fprintf(stderr, "[control] %s; control channel off\n", channel.error().why.c_str());
    // Empty when the channel is off, so the text then holds the ready line alone.
    std::string later = channel.value_or("");
    later += "korvanel: ready\n";
    if (!start.mcp) {
        say(later);
        return true;
    }
    // Without write permission this reads {"settings":{"enabled":true,"writePermission":false}}.
    const std::string settings =
        std::string("{\"settings\":{\"enabled\":true,\"writePermission\":") + (start.mcp_write ? "true" : "false") + "}}";
    // The outcome is handled in the callback, so the true returned below says nothing about
    // whether the bridge started.
    app.invoke("mcp_set_settings", shell::CommandPayload(shell::JsonPayload{settings}),
               [app, later = std::move(later)](shell::CommandOutcome outcome) {
                   // Asked to quit before the bridge answered: nothing to announce.
                   if (!app.post([] {})) return;
                   if (outcome.resolved) {
                       say(bridge_line(app, outcome));
                   } else {
                       const auto text = daw::core::json::parse(outcome.json);
                       // An error that is a JSON string is printed without its quotes; anything
                       // else is shown as the raw JSON.
                       const std::string why = text && text->is_string() ? text->get<std::string>() : outcome.json;
                       std::fprintf(stderr, "korvanel: mcp bridge not started: %s\n", why.c_str());
                   }
                   // Said after a failed bridge start too: the application is ready without its
                   // bridge.
                   say(later);
               });
    return true;
}

} // namespace korvanel::bootstrap
