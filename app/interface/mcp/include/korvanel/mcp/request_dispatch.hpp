#pragma once
// Handing one JSON-RPC message to the user interface and waiting for its
// answer. The pending entry exists before "mcp:request" goes out, so an answer
// that comes back at once is kept; the wait ends with the answer, the
// cancellation when the bridge stops, or the renderer time-out. A message that
// wants no answer (a notification, or a client's response to a request) is only
// emitted and accepted at once. When nothing listens for "mcp:request" the
// message is answered 503 {"error":"no_ui"} at once. Other errors are JSON-RPC
// error answers with code -32000 and the cause in data.code. Connection threads.

#include "korvanel/mcp/bridge_run.hpp"

#include "daw/core/json_error.hpp"

#include <optional>
#include <string_view>

namespace korvanel::mcp {

// The request's "id" member, or null.
[[nodiscard]] daw::core::json::Value request_id_from(const daw::core::json::Value& request);
// A notification (an object without "id") or a response (an object with
// "result" or "error" and no "method").
[[nodiscard]] bool wants_no_answer(const daw::core::json::Value& message);

[[nodiscard]] daw::core::json::Value bridge_error(const daw::core::json::Value& id, std::string_view code,
                                                  std::string_view message);

// The status and body the endpoint answers with (no body for 202).
struct DispatchAnswer {
    int status = 200;
    std::optional<daw::core::json::Value> body;
};

[[nodiscard]] DispatchAnswer dispatch_renderer_request(BridgeRun& run, const daw::core::json::Value& request);

} // namespace korvanel::mcp
