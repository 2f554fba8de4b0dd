#pragma once
// Handing one JSON-RPC message to the user interface and waiting for its
// answer. The pending entry exists before "mcp:request" goes out, so an answer
// that comes back at once is kept; the wait ends with the answer, the
// cancellation when the bridge stops, or the renderer time-out. A message
// without an "id" (a notification) is only emitted. Errors are JSON-RPC error
// answers with code -32000 and the cause in data.code. Connection threads.

#include "korvanel/mcp/bridge_run.hpp"

#include "daw/core/json_error.hpp"

#include <optional>
#include <string_view>

namespace korvanel::mcp {

// The request's "id" member, or null.
[[nodiscard]] daw::core::json::Value request_id_from(const daw::core::json::Value& request);
[[nodiscard]] bool is_notification(const daw::core::json::Value& request);

[[nodiscard]] daw::core::json::Value bridge_error(const daw::core::json::Value& id, std::string_view code,
                                                  std::string_view message);

// The value to answer with status 200; for a notification none, unless the
// event could not be emitted.
[[nodiscard]] std::optional<daw::core::json::Value> dispatch_renderer_request(BridgeRun& run,
                                                                              const daw::core::json::Value& request);

} // namespace korvanel::mcp
