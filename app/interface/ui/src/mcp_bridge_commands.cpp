/*
 * Exposes the MCP bridge to the user interface: start, stop, status, replies and settings. All
 * handlers work on the one registered bridge state. Those that need the application data folder
 * look it up first and answer with that error if it fails, so the bridge is not touched. Starting
 * and applying settings also give the bridge callbacks into the application's events.
 */
#include "korvanel/ui/mcp_bridge_commands.hpp"

#include "korvanel/mcp/mcp_bridge_state.hpp"

namespace korvanel::ui::commands {
namespace {

using mcp::McpBridgeState;

// The bridge's threads emit through the application, which outlives them:
// the bridge is stopped among the exit owners.
mcp::BridgeEvents events_of(const shell::AppHandle& app) {
    // The first callback emits an event, the second asks about an event's listeners. Each captures
    // its own copy of the handle, so neither depends on the reference passed in, which may end
    // with the command.
    return {[app](std::string_view name, std::string_view payload) { return app.emit(name, payload); },
            [app](std::string_view name) { return app.events().listeners(name); }};
}

constexpr auto bridge_state = args::state<McpBridgeState>("mcp_bridge_state");

} // namespace

void mcp_bridge_start(CommandContext& call) {
    call.take(bridge_state, args::app)
        .answer([](McpBridgeState& bridge,
                   const shell::AppHandle& app) -> std::expected<mcp::McpBridgeDescriptor, std::string> {
            auto folder = app.app_data_dir();
            if (!folder) return std::unexpected(std::move(folder.error()));
            // The folder is known to be present here, since the failure returned above.
            return bridge.start_inner(events_of(app), *folder, false);
        });
}

// These two also take the handle they do not use: with a lone state argument
// g++ 12 at -O2 warns, falsely, that the taken state may be uninitialised.
void mcp_bridge_stop(CommandContext& call) {
    call.take(bridge_state, args::app).answer([](McpBridgeState& bridge, const shell::AppHandle&) {
        return bridge.stop();
    });
}

void mcp_bridge_status(CommandContext& call) {
    call.take(bridge_state, args::app).answer([](McpBridgeState& bridge, const shell::AppHandle&) {
        return bridge.status();
    });
}

// The reply comes from the interface and travels the other way from the events: it is moved into
// the bridge, and the bridge's result answers the command.
void mcp_bridge_reply(CommandContext& call) {
    call.take(args::required<mcp::McpBridgeReply>("reply"), bridge_state)
        .answer([](mcp::McpBridgeReply reply, McpBridgeState& bridge) { return bridge.reply(std::move(reply)); });
}

void mcp_set_settings(CommandContext& call) {
    call.take(args::required<mcp::McpBridgeSettings>("settings"), bridge_state, args::app)
        .answer([](mcp::McpBridgeSettings settings, McpBridgeState& bridge,
                   const shell::AppHandle& app) -> std::expected<mcp::McpStatus, std::string> {
            // Looked up before the settings are applied, so a missing folder leaves the bridge
            // with the settings it had.
            auto folder = app.app_data_dir();
            if (!folder) return std::unexpected(std::move(folder.error()));
            // The callbacks are built anew for each call, just as for a start.
            return bridge.apply_settings(events_of(app), *folder, settings);
        });
}

// Needs the data folder as well as the bridge, unlike mcp_bridge_status, so it can fail on the
// folder lookup.
void mcp_get_status(CommandContext& call) {
    call.take(bridge_state, args::app)
        .answer([](McpBridgeState& bridge, const shell::AppHandle& app) -> std::expected<mcp::McpStatus, std::string> {
            auto folder = app.app_data_dir();
            if (!folder) return std::unexpected(std::move(folder.error()));
            return bridge.preferences_status(*folder);
        });
}

} // namespace korvanel::ui::commands
