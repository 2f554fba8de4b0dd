#pragma once
// The six commands of the MCP bridge, synchronous, each with the registered
// `mcp::McpBridgeState`: "mcp_bridge_start" (the descriptor), "mcp_bridge_stop"
// (null), "mcp_bridge_status", "mcp_bridge_reply" {"reply": {requestId,
// response}} (null, or "mcp bridge request is not pending"), "mcp_set_settings"
// {"settings": {enabled, writePermission}} and "mcp_get_status" (the status
// with settings). Those that need the application data folder reject with its
// own error text when it cannot be resolved, before anything changes.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void mcp_bridge_start(CommandContext& call);
void mcp_bridge_stop(CommandContext& call);
void mcp_bridge_status(CommandContext& call);
void mcp_bridge_reply(CommandContext& call);
void mcp_set_settings(CommandContext& call);
void mcp_get_status(CommandContext& call);

} // namespace korvanel::ui::commands
