/*
 * Joins three threads of work: `main_` runs the application, `user_interface_` takes events from
 * the subscription and replies to them, and the test's own thread issues commands and talks over
 * sockets. `call` turns the asynchronous invoke into a blocking one, and `reply` uses it from the
 * user interface thread. `mutex_` guards the responder and the list of seen requests, which the
 * test and that thread share. On the socket side `exchange` chains `connect_to`, `send_bytes`,
 * `read_all` and `parse_answer` into one request.
 */
#pragma once
// Test support: the headless shell running with a command dispatcher (the
// application's routes unless others are given) and an `McpBridgeState` built
// with the given durations, its data folder a fresh temporary folder; a fake
// user interface that subscribes to "mcp:request" and answers through
// "mcp_bridge_reply" with what `respond` returns (none: no answer; no
// responder at all: no user interface); and clients that talk to the bridge
// over real sockets on 127.0.0.1.

#include "korvanel/mcp/mcp_bridge_state.hpp"
#include "korvanel/shell/app_builder.hpp"
#include "korvanel/ui/command_route.hpp"
#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_dispatcher.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"
#include "daw/core/thread_name.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvanel::mcp::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Durations short enough that time-outs take milliseconds.
inline BridgeTimings fast_timings() {
    BridgeTimings timings;
    timings.accept_poll = 20ms;
    timings.read_timeout = 10ms;
    timings.read_pause = 1ms;
    timings.head_deadline = 300ms;
    timings.head_grace = 20ms;
    timings.request_deadline = 400ms;
    timings.reply_wait = 300ms;
    // Well below `reply_wait`, so that a stop or a departed user interface is noticed long before
    // the 300 ms are over.
    timings.wait_slice = 20ms;
    return timings;
}

// One forwarded request as the fake user interface saw it.
struct SeenRequest {
    std::string request_id;
    json::Value request;
    bool write_permission = false;
};

using Responder = std::function<std::optional<json::Value>(const SeenRequest& seen)>;

// Answers every request with {"jsonrpc":"2.0","id":<id>,"result":{"echo":<request>}}.
inline std::optional<json::Value> echo(const SeenRequest& seen) {
    // The id is looked up only in an object that has one; other requests are echoed with a null
    // id.
    const json::Value id = seen.request.is_object() && seen.request.contains("id") ? seen.request["id"] : nullptr;
    return json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"echo", seen.request}}}};
}

class BridgeApp {
public:
    explicit BridgeApp(BridgeTimings timings = fast_timings(), Responder respond = echo,
                       const ui::RouteTable& routes = ui::application_routes())
        : bridge_(std::make_shared<McpBridgeState>(timings)), respond_(std::move(respond)) {
        shell::AppSettings settings;
        settings.folders = shell::AppFolders{};
        settings.folders->data = folder_.path() / "data";
        settings.folders->cache = folder_.path() / "cache";
        settings.folders->resources = folder_.path() / "resources";
        shell::AppBuilder builder(std::move(settings));
        auto dispatcher = std::make_shared<ui::CommandDispatcher>(routes);
        builder.invoke_handler(dispatcher);
        // Both exit owners hold shared pointers, so the bridge and the dispatcher live at least as
        // long as these callbacks.
        builder.handle().add_exit_owner([bridge = bridge_] { (void)bridge->stop(); });
        builder.handle().add_exit_owner([dispatcher] { dispatcher->stop(); });
        builder.manage(bridge_);
        app_.emplace(std::move(builder).build(shell::AppContext{}));
        std::promise<void> ready;
        // `ready` is a local captured by reference, which works because the constructor waits for
        // it below. The wait also means that commands are issued only after the application has
        // reported Ready.
        main_ = std::jthread([this, &ready] {
            daw::core::set_current_thread_role("main");
            app_->run([&ready](const shell::AppHandle&, shell::RunEvent event) {
                if (event == shell::RunEvent::Ready) ready.set_value();
            });
        });
        ready.get_future().wait();
        // Without a responder there is no subscription, so this class adds no listener for
        // "mcp:request".
        if (!respond_) return;
        // Subscribed before the thread starts: the thread uses `requests_` without a check, and
        // events emitted in between are not missed.
        requests_ = handle().events().subscribe();
        user_interface_ = std::jthread([this](std::stop_token stop) { answer_requests(stop); });
    }
    // The order matters: the user interface thread may be in the middle of a command, so it is
    // joined while the application still runs. Only then does `quit` end the main loop, which lets
    // `main_` be joined.
    ~BridgeApp() {
        user_interface_.request_stop();
        if (user_interface_.joinable()) user_interface_.join();
        handle().quit();
        main_.join();
    }
    BridgeApp(const BridgeApp&) = delete;
    BridgeApp& operator=(const BridgeApp&) = delete;

    [[nodiscard]] shell::AppHandle handle() const { return app_->handle(); }
    [[nodiscard]] McpBridgeState& bridge() const { return *bridge_; }
    [[nodiscard]] fs::path data_dir() const { return folder_.path() / "data"; }
    [[nodiscard]] fs::path descriptor_path() const { return data_dir() / "mcp-bridge.json"; }

    // Holds from the next event taken up; one being answered keeps its old responder. While the
    // user interface runs, the new one must not be empty, since `answer_requests` calls it without
    // a check.
    void set_responder(Responder respond) {
        const std::scoped_lock lock(mutex_);
        respond_ = std::move(respond);
    }
    // Returns a copy, so a test can go through it while further requests arrive.
    [[nodiscard]] std::vector<SeenRequest> seen() const {
        const std::scoped_lock lock(mutex_);
        return seen_;
    }

    shell::CommandOutcome call(std::string name, std::string payload_json = "{}") const {
        // Shared with the callback because the answer may come after the 30 s are over and this
        // function has returned; the promise must still exist then.
        auto answer = std::make_shared<std::promise<shell::CommandOutcome>>();
        auto future = answer->get_future();
        handle().invoke(std::move(name), shell::CommandPayload(shell::JsonPayload{std::move(payload_json)}),
                        [answer](shell::CommandOutcome outcome) { answer->set_value(std::move(outcome)); });
        if (future.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return future.get();
    }
    // The resolved answer parsed; a failure when the call was rejected.
    json::Value value_of(std::string name, std::string payload_json = "{}") const {
        // `name` is copied rather than moved because the failure message below still needs it.
        const auto outcome = call(name, std::move(payload_json));
        EXPECT_TRUE(outcome.resolved) << name << ": " << outcome.json;
        auto parsed = json::parse(outcome.json);
        return parsed ? *parsed : json::Value();
    }
    // Starts the bridge and answers its port and token.
    std::pair<std::uint16_t, std::string> start() const {
        // A failed start yields no usable fields, and the defaults then give port 0 and an empty
        // token.
        const json::Value descriptor = value_of("mcp_bridge_start");
        return {descriptor.value("port", std::uint16_t{0}), descriptor.value("token", std::string())};
    }

    // The fake user interface goes away: it stops listening for requests.
    void leave() {
        // Joined before the subscription is released, because the thread reads `requests_` until
        // it ends. The destructor may run afterwards: it finds the thread no longer joinable.
        user_interface_.request_stop();
        if (user_interface_.joinable()) user_interface_.join();
        requests_.reset();
    }

    void reply(const std::string& request_id, const json::Value& response) const {
        // The outcome of the call is not checked, so a refused reply shows only in what the client
        // receives.
        const json::Value payload{{"reply", {{"requestId", request_id}, {"response", response}}}};
        (void)call("mcp_bridge_reply", json::to_compact_json(payload));
    }

private:
    void answer_requests(const std::stop_token& stop) {
        daw::core::set_current_thread_role("fake-user-interface");
        while (!stop.stop_requested()) {
            // The 20 ms limit lets the loop look at the stop token even when no event comes.
            auto event = requests_->next(20ms);
            if (!event || event->name != "mcp:request") continue;
            auto payload = json::parse(event->payload);
            if (!payload) {
                ADD_FAILURE() << "mcp:request payload does not parse: " << event->payload;
                continue;
            }
            SeenRequest seen{(*payload)["requestId"].get<std::string>(), (*payload)["request"],
                             (*payload)["writePermission"].get<bool>()};
            Responder respond;
            {
                const std::scoped_lock lock(mutex_);
                // Recorded before the responder runs, so a request is in `seen()` by the time its
                // answer goes out. The responder is copied and called without the lock; it may
                // therefore call `seen` or `set_responder` itself, which would deadlock on this
                // mutex otherwise.
                seen_.push_back(seen);
                respond = respond_;
            }
            // An empty answer sends nothing and leaves the client waiting until the bridge gives
            // up.
            if (auto answer = respond(seen)) reply(seen.request_id, *answer);
        }
    }

    // Declared first and so destroyed last: the folder outlives the application and the bridge
    // that use files in it.
    daw::testing::TemporaryFolder folder_{"korvanel-mcp"};
    std::shared_ptr<McpBridgeState> bridge_;
    mutable std::mutex mutex_;
    Responder respond_;
    std::vector<SeenRequest> seen_;
    // Optional because the application can be built only in the constructor's body, once the
    // handler and the exit owners are registered.
    std::optional<shell::App> app_;
    std::jthread main_;
    std::shared_ptr<shell::EventSubscription> requests_;
    std::jthread user_interface_;
};

// ---------------------------------------------------------------------------
// Raw socket client.

inline int connect_to(std::uint16_t port) {
    // The caller owns the returned descriptor and closes it, also after a failed connect, which is
    // reported but does not end the test.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect to port " << port << " failed";
    }
    return fd;
}

inline void send_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the SIGPIPE it would
        // otherwise raise ends the process by default. A send may take only part of the bytes,
        // hence the loop.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return; // the server may have answered and closed already
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

struct Received {
    std::string bytes;
    bool ended = false; // the server closed its side (not a reset, not the limit)
};

// Everything the server writes until it closes, or until `limit` has passed.
inline Received read_to_end(int fd, std::chrono::milliseconds limit = 20s) {
    Received received;
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd waiting{fd, POLLIN, 0};
        // Short polls let the loop check the limit, which can be overrun by about 50 ms. A poll
        // that fails is simply tried again until then.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            // recv gives 0 for an orderly close and -1 for an error such as a reset; bytes
            // received before either are kept.
            received.ended = got == 0;
            break;
        }
        received.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
}

inline std::string read_all(int fd, std::chrono::milliseconds limit = 20s) { return read_to_end(fd, limit).bytes; }

struct HttpAnswer {
    int status = 0;
    std::string head; // status line and headers, interim lines included
    std::string body;
    [[nodiscard]] json::Value json() const {
        auto parsed = json::parse(body);
        // A body that does not parse becomes a string holding it, so a failed comparison shows
        // what really came.
        return parsed ? *parsed : json::Value("<not json: " + body + ">");
    }
};

// The final answer in `raw`, after any interim 100 line.
inline HttpAnswer parse_answer(const std::string& raw) {
    HttpAnswer answer;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = raw.find("\r\n\r\n", start);
        // Incomplete or foreign text ends the parse with what was found so far: status 0 for an
        // empty `raw`, or 100 when only the interim answer arrived.
        if (blank == std::string::npos || raw.compare(start, 9, "HTTP/1.1 ") != 0) return answer;
        answer.status = std::atoi(raw.c_str() + start + 9);
        answer.head += raw.substr(start, blank + 4 - start);
        // For "HTTP/1.1 100 Continue", a blank line, "HTTP/1.1 200 OK", a blank line and "{}", the
        // first blank is at 21 and the next head starts at 25. The second blank is at 40, so the
        // body starts at 44 and is "{}".
        start = blank + 4;
        if (answer.status != 100) break;
    }
    answer.body = raw.substr(start);
    return answer;
}

// One exchange: `pieces` sent in order (a short pause between them), then the answer.
inline HttpAnswer exchange(std::uint16_t port, const std::vector<std::string>& pieces, bool close_write = false) {
    const int fd = connect_to(port);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The pause makes it likely that the server reads the pieces separately instead of as one
        // block.
        if (i > 0) std::this_thread::sleep_for(5ms);
        send_bytes(fd, pieces[i]);
    }
    // Only the sending side is shut: the server sees the end of the input, while the answer can
    // still be read.
    if (close_write) ::shutdown(fd, SHUT_WR);
    // Reads until the server closes, so a connection that is kept open costs the full 20 s limit.
    const std::string raw = read_all(fd);
    ::close(fd);
    return parse_answer(raw);
}

inline std::string post(std::uint16_t port, std::string_view token_header, std::string_view body,
                        std::string_view extra_headers = "") {
    // `token_header` and `extra_headers` are pasted in as they are, so each must be empty or
    // consist of whole lines ending in "\r\n". Content-Length is counted from `body`, 2 for "{}";
    // a test of a wrong length has to build its own request.
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += token_header;
    request += extra_headers;
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    return request;
}

inline std::string token_header(const std::string& token) { return "x-korvanel-mcp-token: " + token + "\r\n"; }

} // namespace korvanel::mcp::testing
