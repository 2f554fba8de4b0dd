#pragma once
// The bridge's loopback HTTP endpoint. `run_bridge_loop` is the body of the
// thread "korvanel-mcp-bridge": it polls the listener (waking at least every
// accept poll to look at the stop flag), accepts until the queue is empty and
// gives each connection a thread "korvanel-mcp-connection", at most
// `kMaxConnections` at a time (a further one gets 503 {"error":"busy"},
// written without blocking). When the stop flag is set it closes the listener
// and joins every connection thread before it returns, so a joined accept
// thread means no thread of the run is left. Accept failures are printed as
// "[mcp-bridge] accept error (continuing): {}" and the loop goes on.
// `handle_connection` answers one request: peer, head, route, Host and Origin,
// token, body, JSON, forwarding, in that order.

#include "korvanel/mcp/bridge_run.hpp"

#include <sys/socket.h>

#include <memory>

namespace korvanel::mcp {

// Takes ownership of `listener`, a non-blocking socket bound to 127.0.0.1.
void run_bridge_loop(int listener, std::shared_ptr<BridgeRun> run);

// Takes ownership of `fd` and closes it.
void handle_connection(int fd, const sockaddr_storage& peer, BridgeRun& run);

} // namespace korvanel::mcp
