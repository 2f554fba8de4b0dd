#pragma once
// The bridge's loopback HTTP endpoint. `run_bridge_loop` is the body of the
// thread "korvanel-mcp-bridge": it polls the listener (waking at least every
// accept poll to look at the stop flag), accepts until the queue is empty and
// gives each connection a thread "korvanel-mcp-connection", at most
// `kMaxConnections` at a time. At the cap a new connection takes the place of
// the oldest one still reading its head (closed unanswered) that is older than
// the head grace and whose whole head is not already waiting; when there is
// none, the new one gets 503 {"error":"busy"}, written without blocking. A
// request read whole while `kMaxHeldRequests` others wait for the user
// interface gets the same answer. A connection's head must arrive within the head deadline of its
// accept, its body within the request deadline. Every answer is followed by a
// shut sending side and a bounded drain of what the client still sends (see
// lingering_closes.hpp), so clients read the answer instead of a reset. When
// the stop flag is set the loop closes the listener and joins every connection
// thread before it returns, so a joined accept thread means no thread of the
// run is left. Accept failures are printed as
// "[mcp-bridge] accept error (continuing): {}" and the loop goes on. Each
// connection answers one request: peer, head, route (404 off "/mcp", 405 with
// "Allow: POST" for another method), Host and Origin, token, Content-Length,
// body, JSON, forwarding, in that order.

#include "korvanel/mcp/bridge_run.hpp"

#include <memory>

namespace korvanel::mcp {

// Takes ownership of `listener`, a non-blocking socket bound to 127.0.0.1.
void run_bridge_loop(int listener, std::shared_ptr<BridgeRun> run);

} // namespace korvanel::mcp
