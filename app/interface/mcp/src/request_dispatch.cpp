#include "korvanel/mcp/request_dispatch.hpp"

#include "korvanel/mcp/mcp_bridge_records.hpp"

#include "daw/core/json_write.hpp"
#include "daw/core/uuid_v4.hpp"

#include <chrono>

namespace korvanel::mcp {

json::Value request_id_from(const json::Value& request) {
    if (!request.is_object()) return nullptr;
    const auto found = request.find("id");
    return found == request.end() ? json::Value(nullptr) : *found;
}

bool is_notification(const json::Value& request) { return request.is_object() && !request.contains("id"); }

json::Value bridge_error(const json::Value& id, std::string_view code, std::string_view message) {
    return json::Value{
        {"jsonrpc", "2.0"},
        {"id", id},
        {"error", {{"code", -32000}, {"message", message}, {"data", {{"code", code}}}}},
    };
}

std::optional<json::Value> dispatch_renderer_request(BridgeRun& run, const json::Value& request) {
    const McpBridgeRequestEvent event{daw::core::new_uuid_v4(), request,
                                      run.write_permission.load(std::memory_order_acquire)};
    const bool notification = is_notification(request);
    if (!notification) run.pending->insert(event.request_id);
    const auto emitted = run.emit("mcp:request", json::to_compact_json(event));
    if (!emitted) {
        if (!notification) run.pending->remove(event.request_id);
        return bridge_error(request_id_from(request), "renderer_unavailable", emitted.error());
    }
    if (notification) return std::nullopt;

    const auto until = std::chrono::steady_clock::now() + run.timings.reply_wait;
    auto waited = run.pending->wait(event.request_id, run.stop, until, run.timings.wait_slice);
    switch (waited.end) {
    case PendingReplies::WaitEnd::answered: return std::move(waited.answer);
    case PendingReplies::WaitEnd::stopped:
        return bridge_error(request_id_from(request), "cancelled", "mcp bridge shutting down");
    case PendingReplies::WaitEnd::timed_out: break;
    }
    return bridge_error(request_id_from(request), "renderer_timeout", "renderer did not reply");
}

} // namespace korvanel::mcp
