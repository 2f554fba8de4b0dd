#include "korvanel/mcp/bridge_endpoint.hpp"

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
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace korvanel::mcp {
namespace {

namespace json = daw::core::json;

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

// The status and code of a refusal judged from the head alone, or 0.
std::pair<int, std::string_view> judge_head(const HttpHead& head, const BridgeRun& run) {
    if (head.method != "POST" || head.path != "/mcp") return {404, "not_found"};
    if (!names_this_server(head.headers, run.port)) return {403, "forbidden"};
    if (!is_authorised(head.headers, run.token)) return {401, "unauthorized"};
    return {0, {}};
}

void answer_read_failure(int fd, const ReadFailure& failure) {
    switch (failure.kind) {
    case ReadFailure::Kind::error: (void)write_error_response(fd, 400, failure.code); break;
    case ReadFailure::Kind::timeout: (void)write_error_response(fd, 408, "timeout"); break;
    case ReadFailure::Kind::stopped: break;
    }
}

void serve(int fd, const sockaddr_storage& peer, BridgeRun& run) {
    if (!is_loopback(peer)) {
        (void)write_error_response(fd, 403, "forbidden");
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval read_timeout = as_timeval(run.timings.read_timeout);
    const timeval write_timeout = as_timeval(run.timings.write_timeout);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);

    RequestReader reader(fd, run.stop, std::chrono::steady_clock::now() + run.timings.request_deadline,
                         run.timings.read_pause);
    auto head = reader.read_head();
    if (!head) return answer_read_failure(fd, head.error());
    if (const auto [status, code] = judge_head(*head, run); status != 0) {
        (void)write_error_response(fd, status, code);
        reader.discard_body(head->content_length);
        return;
    }
    if (head->expects_continue) (void)write_continue(fd);
    auto body = reader.read_body(head->content_length);
    if (!body) return answer_read_failure(fd, body.error());
    // The toolkit bounds the nesting depth, so no body can exhaust the stack.
    auto request = json::parse(*body);
    if (!request) {
        (void)write_error_response(fd, 400, "invalid_json");
        return;
    }
    if (auto answer = dispatch_renderer_request(run, *request)) {
        (void)write_json_response(fd, 200, *answer);
    } else {
        (void)write_accepted(fd);
    }
}

struct ConnectionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

void reap_finished(std::vector<ConnectionThread>& threads) {
    std::erase_if(threads, [](ConnectionThread& connection) {
        if (!connection.done->load(std::memory_order_acquire)) return false;
        connection.thread.join();
        return true;
    });
}

void refuse_busy(int fd) {
    static const std::string busy = json_response(503, json::Value{{"error", "busy"}});
    (void)send_all(fd, busy, MSG_DONTWAIT);
    ::close(fd);
}

void start_connection(int fd, const sockaddr_storage& peer, const std::shared_ptr<BridgeRun>& run,
                      std::vector<ConnectionThread>& threads) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    run->connections.fetch_add(1, std::memory_order_acq_rel);
    try {
        std::thread thread([fd, peer, run, done] {
            daw::core::set_current_thread_role("korvanel-mcp-connection");
            handle_connection(fd, peer, *run);
            done->store(true, std::memory_order_release);
        });
        threads.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
        run->connections.fetch_sub(1, std::memory_order_acq_rel);
        ::close(fd);
    }
}

} // namespace

void handle_connection(int fd, const sockaddr_storage& peer, BridgeRun& run) {
    serve(fd, peer, run);
    // Counted out before the close, so a client that reconnects the moment it
    // sees the end of its answer finds the slot free.
    run.connections.fetch_sub(1, std::memory_order_acq_rel);
    ::close(fd);
}

void run_bridge_loop(int listener, std::shared_ptr<BridgeRun> run) {
    std::vector<ConnectionThread> threads;
    const int poll_ms = static_cast<int>(run->timings.accept_poll.count());
    while (!run->stop.load(std::memory_order_acquire)) {
        pollfd waiting{listener, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, poll_ms);
        reap_finished(threads);
        if (ready <= 0) continue;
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
            if (run->connections.load(std::memory_order_acquire) >= kMaxConnections) {
                refuse_busy(fd);
                continue;
            }
            start_connection(fd, peer, run, threads);
        }
    }
    // The wake-up connection of stop, and any accepted after the flag, are
    // closed unanswered with the listener.
    ::close(listener);
    for (ConnectionThread& connection : threads) connection.thread.join();
}

} // namespace korvanel::mcp
