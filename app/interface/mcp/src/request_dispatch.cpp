/*
 * Forwards a client's request to the user interface as an event and turns the outcome into an HTTP
 * status and body. A message that needs an answer gets a slot in `pending`, is emitted and then
 * waited for; a one-way message is emitted and gets 202. Refusals before or for lack of a listener
 * are 503, while later failures travel as JSON-RPC errors under status 200.
 */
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

bool wants_no_answer(const json::Value& message) {
    if (!message.is_object()) return false;
    // An id alone does not ask for an answer: {"id":1,"result":{}} is itself a response, while
    // {"id":1,"method":"x"} waits for one. A message that is not an object counts as wanting an
    // answer.
    const bool response = !message.contains("method") && (message.contains("result") || message.contains("error"));
    return response || !message.contains("id");
}

json::Value bridge_error(const json::Value& id, std::string_view code, std::string_view message) {
    return json::Value{
        {"jsonrpc", "2.0"},
        {"id", id},
        {"error", {{"code", -32000}, {"message", message}, {"data", {{"code", code}}}}},
    };
}

DispatchAnswer dispatch_renderer_request(BridgeRun& run, const json::Value& request) {
    // A fresh id keys the slot, because two clients may both use 1 as their own.
    const McpBridgeRequestEvent event{daw::core::new_uuid_v4(), request,
                                      run.write_permission.load(std::memory_order_acquire)};
    const bool one_way = wants_no_answer(request);
    // The slot must exist before the event goes out, or a quick reply would be refused as not
    // pending.
    if (!one_way && !run.pending->try_insert(event.request_id, kMaxHeldRequests)) {
        return {503, json::Value{{"error", "busy"}}};
    }
    const auto emitted = run.events.emit("mcp:request", json::to_compact_json(event));
    if (!emitted || *emitted == 0) {
        // `wait` is not reached on this path, so the slot has to be given back here.
        if (!one_way) run.pending->remove(event.request_id);
        if (!emitted) return {200, bridge_error(request_id_from(request), "renderer_unavailable", emitted.error())};
        // Waiting would only end in the renderer time-out.
        return {503, json::Value{{"error", "no_ui"}}};
    }
    if (one_way) return {202, std::nullopt};

    const auto until = std::chrono::steady_clock::now() + run.timings.reply_wait;
    std::function<bool()> heard;
    if (run.events.listeners) heard = [&run] { return run.events.listeners("mcp:request") > 0; };
    auto waited = run.pending->wait(event.request_id, run.stop, until, run.timings.wait_slice, heard);
    switch (waited.end) {
    case PendingReplies::WaitEnd::answered: return {200, std::move(waited.answer)};
    // As for a request that finds nobody listening: waiting would only end in the time-out.
    case PendingReplies::WaitEnd::unheard: return {503, json::Value{{"error", "no_ui"}}};
    case PendingReplies::WaitEnd::stopped:
        return {200, bridge_error(request_id_from(request), "cancelled", "mcp bridge shutting down")};
    case PendingReplies::WaitEnd::timed_out: break;
    }
    return {200, bridge_error(request_id_from(request), "renderer_timeout", "renderer did not reply")};
}

} // namespace korvanel::mcp
