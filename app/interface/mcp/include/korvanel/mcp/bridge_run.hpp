#pragma once
// What one run of the bridge shares between its accept thread, its connection
// threads and its handle: the token, the port, the durations, the way events
// reach the user interface, the pending replies, the stop and write-permission
// flags. Held by shared ownership, so no thread outlives what it uses. Flags
// are atomics read without a lock; everything else is fixed once the run starts.

#include "korvanel/mcp/bridge_timings.hpp"
#include "korvanel/mcp/pending_replies.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvanel::mcp {

// Emits a named event with a JSON payload to the user interface: how many
// listeners took it, or a failure's text.
using EventEmitter =
    std::function<std::expected<std::size_t, std::string>(std::string_view name, std::string_view payload)>;
// How many listeners an event of this name would reach now.
using ListenerCount = std::function<std::size_t(std::string_view name)>;

// How the bridge reaches the user interface. Without a listener count a
// forwarded request waits for its answer or its time, whoever listens.
struct BridgeEvents {
    EventEmitter emit;
    ListenerCount listeners;
};

struct BridgeRun {
    std::string token;
    std::uint16_t port = 0;
    BridgeTimings timings;
    BridgeEvents events;
    std::shared_ptr<PendingReplies> pending;
    std::atomic<bool> stop{false};
    std::atomic<bool> write_permission{false};
};

} // namespace korvanel::mcp
