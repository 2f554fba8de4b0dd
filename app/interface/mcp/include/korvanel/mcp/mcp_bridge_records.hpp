/*
 * Each plain struct is paired with a constexpr `json_fields` overload that ties JSON key texts to
 * member pointers. The overloads differ only in their `json::Tag` parameter, and sitting in this
 * namespace lets argument-dependent lookup find them through the tag's type. Settings come in and
 * a status goes back; a request event goes out and the reply to it comes back under a request id.
 */
#pragma once
// The JSON records of the MCP bridge: its settings, the descriptor that tells
// clients where and how to connect (also the content of "mcp-bridge.json"),
// the two status answers, the user interface's reply and the payload of the
// event "mcp:request". Pure values with their field tables; any thread.

#include "daw/core/json_fields.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korvanel::mcp {

namespace json = daw::core::json;

struct McpBridgeSettings {
    bool enabled = false;
    bool write_permission = false;
};
// The key text is the name in the JSON, independent of the C++ member: `write_permission` travels
// as "writePermission". Renaming a member leaves the JSON as it was, while changing a key compiles
// cleanly but breaks whoever reads or writes the old one.
constexpr auto json_fields(json::Tag<McpBridgeSettings>) {
    return json::fields<McpBridgeSettings>("struct McpBridgeSettings",
                                           json::required("enabled", &McpBridgeSettings::enabled),
                                           json::required("writePermission", &McpBridgeSettings::write_permission));
}

// The pid and port together decide at stop whether the file still belongs to this run, so both
// must be the running bridge's real values.
struct McpBridgeDescriptor {
    std::string host;
    std::uint16_t port = 0;
    std::string token;
    std::string url;
    std::uint32_t pid = 0;
    bool write_permission = false;
};
constexpr auto json_fields(json::Tag<McpBridgeDescriptor>) {
    return json::fields<McpBridgeDescriptor>(
        "struct McpBridgeDescriptor", json::required("host", &McpBridgeDescriptor::host),
        json::required("port", &McpBridgeDescriptor::port), json::required("token", &McpBridgeDescriptor::token),
        json::required("url", &McpBridgeDescriptor::url), json::required("pid", &McpBridgeDescriptor::pid),
        json::required("writePermission", &McpBridgeDescriptor::write_permission));
}

// The descriptor carries the token, so this status hands it on too; `McpStatus` gives only the
// port.
struct McpBridgeStatus {
    bool running = false;
    std::optional<McpBridgeDescriptor> descriptor;
};
constexpr auto json_fields(json::Tag<McpBridgeStatus>) {
    return json::fields<McpBridgeStatus>("struct McpBridgeStatus", json::required("running", &McpBridgeStatus::running),
                                         json::optional("descriptor", &McpBridgeStatus::descriptor));
}

// `settings.enabled` is what was asked for and `listening` what is so; the two can differ, as
// after a failed start.
struct McpStatus {
    McpBridgeSettings settings;
    bool listening = false;
    std::optional<std::uint16_t> port;
    std::string descriptor_path;
};
constexpr auto json_fields(json::Tag<McpStatus>) {
    return json::fields<McpStatus>("struct McpStatus", json::required("settings", &McpStatus::settings),
                                   json::required("listening", &McpStatus::listening),
                                   json::optional("port", &McpStatus::port),
                                   json::required("descriptorPath", &McpStatus::descriptor_path));
}

struct McpBridgeReply {
    std::string request_id;
    json::Value response; // any value, null included
};
constexpr auto json_fields(json::Tag<McpBridgeReply>) {
    return json::fields<McpBridgeReply>("struct McpBridgeReply",
                                        json::required("requestId", &McpBridgeReply::request_id),
                                        json::required("response", &McpBridgeReply::response));
}

struct McpBridgeRequestEvent {
    std::string request_id;
    json::Value request;
    // A plain copy of the permission: changing the run's atomic flag later does not alter an event
    // already built.
    bool write_permission = false;
};
constexpr auto json_fields(json::Tag<McpBridgeRequestEvent>) {
    return json::fields<McpBridgeRequestEvent>(
        "struct McpBridgeRequestEvent", json::required("requestId", &McpBridgeRequestEvent::request_id),
        json::required("request", &McpBridgeRequestEvent::request),
        json::required("writePermission", &McpBridgeRequestEvent::write_permission));
}

} // namespace korvanel::mcp
