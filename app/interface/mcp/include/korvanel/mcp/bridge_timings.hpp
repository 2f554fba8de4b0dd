#pragma once
// The durations and sizes of the bridge's endpoint. The defaults are the
// product's; tests build a bridge with shorter durations so that time-outs
// and cancellations are seen in milliseconds. Pure values; any thread.

#include <chrono>
#include <cstddef>

namespace korvanel::mcp {

struct BridgeTimings {
    // The accept loop looks at the stop flag at least this often.
    std::chrono::milliseconds accept_poll{100};
    std::chrono::milliseconds read_timeout{100};
    std::chrono::milliseconds write_timeout{500};
    std::chrono::milliseconds read_pause{10};
    // The whole head must have arrived this long after the connection was
    // accepted, and the body this long.
    std::chrono::milliseconds head_deadline{1000};
    std::chrono::milliseconds request_deadline{5000};
    // At the connection cap, a connection younger than this is not given up
    // for a newer one (nor one whose whole head already waits to be read), so
    // a burst of real requests is answered busy rather than cut: a client on a
    // busy machine may write its request well over 100 ms after connecting.
    std::chrono::milliseconds head_grace{500};
    // After its answer, how long a connection is read and drained before it closes.
    std::chrono::milliseconds linger{1000};
    // How long a forwarded request waits for the user interface, in slices.
    std::chrono::milliseconds reply_wait{15000};
    std::chrono::milliseconds wait_slice{100};
};

inline constexpr std::size_t kReadChunkBytes = 4096;
inline constexpr std::size_t kMaxHeadBytes = 16384;
inline constexpr std::size_t kMaxBodyBytes = 1048576;
// Requests held for the user interface's answer at once; a further one is
// answered 503 {"error":"busy"} as soon as it is read.
inline constexpr std::size_t kMaxHeldRequests = 32;
// Connections in flight: two per held request, since a client opens its event
// stream (refused at once, but read first) beside its request. A further one
// takes the place of the oldest still reading its head; when none is, it is
// answered 503 {"error":"busy"}.
inline constexpr std::size_t kMaxConnections = 2 * kMaxHeldRequests;

} // namespace korvanel::mcp
