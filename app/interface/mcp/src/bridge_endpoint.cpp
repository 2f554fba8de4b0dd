#include "korvanel/mcp/bridge_endpoint.hpp"

#include "lingering_closes.hpp"

#include "korvanel/mcp/bridge_token.hpp"
#include "korvanel/mcp/http_request.hpp"
#include "korvanel/mcp/http_response.hpp"
#include "korvanel/mcp/request_dispatch.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/thread_name.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace korvanel::mcp {
namespace {

namespace json = daw::core::json;
using Clock = std::chrono::steady_clock;

// A connection's life as its thread and the accept loop see it. Only the
// accept loop leaves `head` for `evicting`, and only the thread leaves it for
// `serving`; an evicted connection's thread closes the socket once the loop
// has shut it down.
enum class Phase : std::uint8_t { head, evicting, evicted, serving, done };

struct Connection {
    int fd;
    sockaddr_storage peer;
    Clock::time_point accepted;
    std::atomic<Phase> phase{Phase::head};
    std::atomic<bool> ended{false};
    std::thread thread;

    [[nodiscard]] bool in_flight() const noexcept {
        const Phase now = phase.load(std::memory_order_acquire);
        return now == Phase::head || now == Phase::serving;
    }
};

bool is_loopback(const sockaddr_storage& peer) noexcept {
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    return false;
}

timeval as_timeval(std::chrono::milliseconds duration) noexcept {
    const auto count = duration.count();
    return timeval{static_cast<time_t>(count / 1000), static_cast<suseconds_t>((count % 1000) * 1000)};
}

// Host and Origin name this server, so a page served elsewhere and pointed at
// the port by a rebound DNS name is refused.
bool names_this_server(const HttpHeaders& headers, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    if (const auto host = header_value(headers, "host")) {
        if (*host != "127.0.0.1" + suffix && *host != "localhost" + suffix) return false;
    }
    if (const auto origin = header_value(headers, "origin")) {
        if (*origin != "http://127.0.0.1" + suffix && *origin != "http://localhost" + suffix) return false;
    }
    return true;
}

bool is_authorised(const HttpHeaders& headers, std::string_view token) {
    if (const auto given = header_value(headers, "x-korvanel-mcp-token"); given && token_matches(*given, token)) {
        return true;
    }
    constexpr std::string_view scheme = "Bearer ";
    const auto authorization = header_value(headers, "authorization");
    return authorization && authorization->starts_with(scheme) &&
           token_matches(authorization->substr(scheme.size()), token);
}

// The refusal of a request judged from its head alone, or none.
std::optional<std::string> refusal_of(const HttpHead& head, const BridgeRun& run) {
    if (head.path != "/mcp") return error_response(404, "not_found");
    // The Streamable HTTP transport reads 405 as "no event stream here".
    if (head.method != "POST") return error_response(405, "method_not_allowed", "Allow: POST\r\n");
    if (!names_this_server(head.headers, run.port)) return error_response(403, "forbidden");
    if (!is_authorised(head.headers, run.token)) return error_response(401, "unauthorized");
    if (!head.content_length) return error_response(400, "missing_content_length");
    return std::nullopt;
}

// The answer to a request that could not be read; none when the bridge stops.
std::optional<std::string> read_failure_answer(const ReadFailure& failure) {
    switch (failure.kind) {
    case ReadFailure::Kind::error: return error_response(400, failure.code);
    case ReadFailure::Kind::timeout: return error_response(408, "timeout");
    case ReadFailure::Kind::stopped: break;
    }
    return std::nullopt;
}

// How one connection ends: with an answer, closed unanswered, or evicted.
struct Outcome {
    enum class Kind { answer, silent, evicted } kind;
    std::string bytes;
};

Outcome answer(std::optional<std::string> bytes) {
    if (!bytes) return {Outcome::Kind::silent, {}};
    return {Outcome::Kind::answer, std::move(*bytes)};
}

Outcome serve(Connection& connection, BridgeRun& run) {
    const int fd = connection.fd;
    if (!is_loopback(connection.peer)) return answer(error_response(403, "forbidden"));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval read_timeout = as_timeval(run.timings.read_timeout);
    const timeval write_timeout = as_timeval(run.timings.write_timeout);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);

    RequestReader reader(fd, run.stop,
                         {connection.accepted + run.timings.head_deadline,
                          connection.accepted + run.timings.request_deadline},
                         run.timings.read_pause);
    auto head = reader.read_head();
    // Past its head, a connection is no longer given up for a newer one.
    Phase expected = Phase::head;
    if (!connection.phase.compare_exchange_strong(expected, Phase::serving, std::memory_order_acq_rel)) {
        return {Outcome::Kind::evicted, {}};
    }
    if (!head) return answer(read_failure_answer(head.error()));
    if (auto refused = refusal_of(*head, run)) return answer(std::move(refused));
    if (head->expects_continue) (void)send_all(fd, continue_line());
    auto body = reader.read_body(*head->content_length);
    if (!body) return answer(read_failure_answer(body.error()));
    // The toolkit bounds the nesting depth, so no body can exhaust the stack.
    auto request = json::parse(*body);
    if (!request) return answer(error_response(400, "invalid_json"));
    auto dispatched = dispatch_renderer_request(run, *request);
    if (!dispatched.body) return answer(std::string(accepted_response()));
    return answer(json_response(dispatched.status, *dispatched.body));
}

// Writes the answer with the sending side shut after it, and leaves the
// connection to linger.
void answer_and_linger(int fd, std::string_view bytes, int flags, const BridgeRun& run, LingeringCloses& lingering) {
    (void)send_all(fd, bytes, flags);
    ::shutdown(fd, SHUT_WR);
    lingering.adopt(fd, Clock::now() + run.timings.linger);
}

void handle_connection(Connection& connection, BridgeRun& run, LingeringCloses& lingering) {
    Outcome outcome = serve(connection, run);
    switch (outcome.kind) {
    case Outcome::Kind::answer:
        // Counted out before the answer goes, so a client that reconnects the
        // moment it has read it finds the slot free.
        connection.phase.store(Phase::done, std::memory_order_release);
        answer_and_linger(connection.fd, outcome.bytes, 0, run, lingering);
        break;
    case Outcome::Kind::silent:
        connection.phase.store(Phase::done, std::memory_order_release);
        ::close(connection.fd);
        break;
    case Outcome::Kind::evicted:
        connection.phase.wait(Phase::evicting, std::memory_order_acquire);
        ::close(connection.fd);
        break;
    }
    connection.ended.store(true, std::memory_order_release);
}

void reap_finished(std::vector<std::unique_ptr<Connection>>& connections) {
    std::erase_if(connections, [](std::unique_ptr<Connection>& connection) {
        if (!connection->ended.load(std::memory_order_acquire)) return false;
        connection->thread.join();
        return true;
    });
}

// Whether the connection's whole head already waits in its socket.
bool head_waiting(int fd) {
    std::array<char, kMaxHeadBytes> peeked{};
    const ssize_t got = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    return got > 0 && std::string_view(peeked.data(), static_cast<std::size_t>(got)).find("\r\n\r\n") !=
                          std::string_view::npos;
}

// Whether a new connection may start: under the cap, or once the oldest
// connection still reading its head (past the grace) has been shut down to make room.
bool make_room(std::vector<std::unique_ptr<Connection>>& connections, const BridgeRun& run) {
    const auto in_flight = std::count_if(connections.begin(), connections.end(),
                                         [](const auto& connection) { return connection->in_flight(); });
    if (static_cast<std::size_t>(in_flight) < kMaxConnections) return true;
    const auto now = Clock::now();
    // Oldest first: the list is in accept order.
    for (const auto& connection : connections) {
        if (now - connection->accepted < run.timings.head_grace) break;
        if (connection->phase.load(std::memory_order_acquire) != Phase::head || head_waiting(connection->fd)) continue;
        Phase expected = Phase::head;
        if (!connection->phase.compare_exchange_strong(expected, Phase::evicting, std::memory_order_acq_rel)) {
            continue;
        }
        ::shutdown(connection->fd, SHUT_RDWR);
        connection->phase.store(Phase::evicted, std::memory_order_release);
        connection->phase.notify_all();
        return true;
    }
    return false;
}

void refuse_busy(int fd, const BridgeRun& run, LingeringCloses& lingering) {
    static const std::string busy = error_response(503, "busy");
    answer_and_linger(fd, busy, MSG_DONTWAIT, run, lingering);
}

void start_connection(int fd, const sockaddr_storage& peer, const std::shared_ptr<BridgeRun>& run,
                      LingeringCloses& lingering, std::vector<std::unique_ptr<Connection>>& connections) {
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->peer = peer;
    connection->accepted = Clock::now();
    try {
        connection->thread = std::thread([raw = connection.get(), run, &lingering] {
            daw::core::set_current_thread_role("korvanel-mcp-connection");
            handle_connection(*raw, *run, lingering);
        });
        connections.push_back(std::move(connection));
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

} // namespace

void run_bridge_loop(int listener, std::shared_ptr<BridgeRun> run) {
    LingeringCloses lingering;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    while (!run->stop.load(std::memory_order_acquire)) {
        fds.assign(1, pollfd{listener, POLLIN, 0});
        lingering.watch(fds);
        const int wait_ms = static_cast<int>(lingering.timeout(run->timings.accept_poll).count());
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            for (pollfd& polled : fds) polled.revents = 0;
        }
        lingering.serve(std::span<const pollfd>(fds).subspan(1));
        reap_finished(connections);
        if ((fds.front().revents & POLLIN) == 0) continue;
        while (!run->stop.load(std::memory_order_acquire)) {
            sockaddr_storage peer{};
            socklen_t peer_size = sizeof peer;
            const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_size,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    std::fprintf(stderr, "[mcp-bridge] accept error (continuing): %s (os error %d)\n",
                                 std::strerror(errno), errno);
                    // A failure such as running out of descriptors repeats at once.
                    std::this_thread::sleep_for(run->timings.accept_poll);
                }
                break;
            }
            if (!make_room(connections, *run)) {
                refuse_busy(fd, *run, lingering);
                continue;
            }
            start_connection(fd, peer, run, lingering, connections);
        }
    }
    // The wake-up connection of stop, and any accepted after the flag, are
    // closed unanswered with the listener.
    ::close(listener);
    for (const auto& connection : connections) connection->thread.join();
    lingering.close_all();
}

} // namespace korvanel::mcp
