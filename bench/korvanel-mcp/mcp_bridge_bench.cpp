// The MCP bridge's endpoint under load: clients send 1 KB JSON-RPC bodies on a
// fresh loopback connection per request, as the endpoint requires. Three
// answerers, side by side in one run: a plain loopback HTTP server that
// answers at once (the floor any endpoint pays), the bridge with its reply
// stored from the emit itself, and the bridge in a running application whose
// user interface is a client of the control socket answering through
// "mcp_bridge_reply" (the hop a real request takes). Reports p50/p99 latency
// and requests per second for 1, 8 and 32 concurrent clients, a 1 MiB body,
// the same hop while a long synchronous command holds the command thread, and
// the threads and resident memory that 200 idle unauthenticated connections cost.

#include "korvanel/control/control_client.hpp"
#include "korvanel/control/control_server.hpp"
#include "korvanel/mcp/mcp_bridge_state.hpp"
#include "korvanel/shell/app_builder.hpp"
#include "korvanel/ui/application_routes.hpp"
#include "korvanel/ui/command_dispatcher.hpp"
#include "korvanel/ui/testing/held_sync_command.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace json = daw::core::json;
using korvanel::mcp::McpBridgeDescriptor;
using korvanel::mcp::McpBridgeState;

// Each endpoint under test is a function-local static, started on first use and shared by the
// benchmarks and client threads that ask for it. The clients build one request text up front, open
// a socket for each round trip, send, and read until the server closes. This first bridge answers
// inside its own emit callback; the class after it sends the request event through an application
// and a control socket and gets the answer back as a command. Latencies are gathered per client
// thread and merged through the framework's counters.
struct RunningBridge {
    std::filesystem::path folder;
    McpBridgeState state;
    McpBridgeDescriptor descriptor;

    RunningBridge() : folder(std::filesystem::temp_directory_path() / ("korvanel-mcp-bench-" + std::to_string(::getpid()))) {
        // The callback answers before it returns, on the thread that emits, so no other thread or
        // socket takes part in the reply.
        auto started = state.start_inner(
            {[this](std::string_view, std::string_view payload) -> std::expected<std::size_t, std::string> {
                 const auto event = json::parse(payload);
                 const json::Value& request = (*event)["request"];
                 // Echoes the request's id, or null when it has none, with an empty result.
                 const json::Value answer{
                     {"jsonrpc", "2.0"}, {"id", request.value("id", json::Value())}, {"result", {}}};
                 (void)state.reply({(*event)["requestId"].get<std::string>(), answer});
                 return 1;
             },
             {}},
            folder, false);
        // Without a running bridge there is nothing to measure, so the program ends here.
        if (!started) std::abort();
        descriptor = *started;
    }
    ~RunningBridge() {
        (void)state.stop();
        std::filesystem::remove_all(folder);
    }
};

RunningBridge& bridge() {
    // The language initialises this once even when 32 benchmark threads arrive together; the later
    // ones wait until the constructor is done.
    static RunningBridge running;
    return running;
}

// The bridge in a running application (the command dispatcher of the
// application's routes, the control channel) whose user interface is a client
// of the control socket: one connection follows "mcp:request", another sends
// each answer with "mcp_bridge_reply", a third reads what those calls answer.
class BridgeBehindTheControlSocket {
public:
    // The name goes into the folder, and with it into the socket path, so that two instances in
    // one process do not collide.
    explicit BridgeBehindTheControlSocket(const korvanel::ui::RouteTable& routes, std::string_view name)
        : folder_(std::filesystem::temp_directory_path() /
                  ("korvanel-mcp-bench-" + std::string(name) + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        korvanel::shell::AppSettings settings;
        settings.folders = korvanel::shell::AppFolders{};
        settings.folders->data = folder_ / "data";
        korvanel::shell::AppBuilder builder(std::move(settings));
        auto dispatcher = std::make_shared<korvanel::ui::CommandDispatcher>(routes);
        builder.invoke_handler(dispatcher);
        // Shared because the bridge state is held by the application and by the exit callback that
        // stops it, and both outlast this constructor.
        auto state = std::make_shared<McpBridgeState>();
        builder.handle().add_exit_owner([state] { (void)state->stop(); });
        builder.handle().add_exit_owner([dispatcher] { dispatcher->stop(); });
        builder.manage(state);
        app_.emplace(std::move(builder).build(korvanel::shell::AppContext{}));
        // The application runs on a thread of its own, and the constructor waits for Ready before
        // it starts the control server. That wait also keeps this local promise alive while the
        // callback refers to it. A promise can be set only once, so Ready must arrive once.
        std::promise<void> ready;
        main_ = std::jthread([this, &ready] {
            app_->run([&ready](const korvanel::shell::AppHandle&, korvanel::shell::RunEvent event) {
                if (event == korvanel::shell::RunEvent::Ready) ready.set_value();
            });
        });
        ready.get_future().wait();
        korvanel::control::ControlServerOptions options;
        options.path = folder_ / "control.sock";
        auto server = korvanel::control::ControlServer::start(app_->handle(), options);
        if (!server) std::abort();
        server_ = std::move(*server);
        const korvanel::shell::AppHandle app = app_->handle();
        // Gives the bridge the application's event system: one function to emit a request, one to
        // ask who listens to a name.
        auto started = state->start_inner(
            {[app](std::string_view name, std::string_view payload) { return app.emit(name, payload); },
             [app](std::string_view name) { return app.events().listeners(name); }},
            folder_ / "data", false);
        if (!started) std::abort();
        descriptor = *started;

        // The subscription is acknowledged before the constructor returns, so no benchmark request
        // can be emitted ahead of it. Taking the acknowledgement off the stream here leaves the
        // answering thread with what follows.
        events_.emplace(connect());
        replies_.emplace(connect());
        (void)events_->send_line(R"({"id":0,"subscribe":["mcp:request"]})");
        (void)events_->read_line();
        answering_ = std::jthread([this] { answer_requests(); });
        // Reads and discards what the reply commands answer; left unread, those lines would pile
        // up in the socket. The answering thread only sends on this connection and this one only
        // reads.
        draining_ = std::jthread([this] {
            while (replies_->read_line()) {
            }
        });
    }
    ~BridgeBehindTheControlSocket() {
        // Has to come first: both client threads sit in read_line until their connection ends, and
        // joining them earlier would wait forever. The application quits afterwards, and its
        // folder goes once its thread has ended.
        server_->stop(); // ends the three connections
        answering_.join();
        draining_.join();
        app_->handle().quit();
        main_.join();
        std::filesystem::remove_all(folder_);
    }

    McpBridgeDescriptor descriptor;
    [[nodiscard]] korvanel::shell::AppHandle handle() const { return app_->handle(); }

private:
    korvanel::control::ControlClient connect() const {
        auto client = korvanel::control::ControlClient::connect(folder_ / "control.sock");
        if (!client) std::abort();
        return std::move(*client);
    }

    void answer_requests() {
        // Ends when the connection closes and read_line returns nothing.
        while (auto line = events_->read_line()) {
            const auto event = json::parse(*line);
            // Passes over lines that do not parse or are not events.
            if (!event || !event->contains("event")) continue;
            const json::Value& payload = (*event)["payload"];
            const json::Value& request = payload["request"];
            const json::Value response{{"jsonrpc", "2.0"}, {"id", request.value("id", json::Value())}, {"result", {}}};
            // The bridge's own requestId pairs the answer with the waiting HTTP request. The
            // JSON-RPC id inside the response belongs to the client, and here it is 1 for every
            // request.
            const json::Value answer{{"requestId", payload["requestId"]}, {"response", response}};
            const json::Value reply{{"id", 1}, {"command", "mcp_bridge_reply"}, {"payload", {{"reply", answer}}}};
            (void)replies_->send_line(json::to_compact_json(reply));
        }
    }

    std::filesystem::path folder_;
    // Optional because the application and the clients can only be made in the constructor's body,
    // after the folder and the server they need exist.
    std::optional<korvanel::shell::App> app_;
    std::jthread main_;
    std::unique_ptr<korvanel::control::ControlServer> server_;
    std::optional<korvanel::control::ControlClient> events_;
    std::optional<korvanel::control::ControlClient> replies_;
    std::jthread answering_;
    std::jthread draining_;
};

BridgeBehindTheControlSocket& bridge_behind_the_control_socket() {
    static BridgeBehindTheControlSocket running(korvanel::ui::application_routes(), "ui");
    return running;
}

// A plain HTTP server on 127.0.0.1: reads one request (head and
// Content-Length body) per connection and answers it at once.
class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays zero, which asks the system for any free one; getsockname then reads back
        // which it chose.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, SOMAXCONN) != 0) {
            std::abort();
        }
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        // One detached thread per connection keeps a slow client from holding up the next accept.
        // It is given only the descriptor, which it closes itself, and does not touch the server
        // object.
        accepting_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) break;
                std::thread([fd] { answer(fd); }).detach();
            }
        });
    }
    ~LoopbackHttpServer() {
        // Shutting the listener down wakes the blocked accept, which then fails and ends the loop.
        // The descriptor is closed only after the join, so the loop cannot accept on a number that
        // has been reused.
        accepting_.request_stop();
        ::shutdown(listener_, SHUT_RDWR);
        accepting_.join();
        ::close(listener_);
    }

    std::uint16_t port = 0;

private:
    static void answer(int fd) {
        std::string request;
        char buffer[4096];
        // The largest possible value stands for a length not yet known, so the loop keeps reading
        // until the head has arrived.
        std::size_t wanted = std::string::npos;
        while (request.size() < wanted) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
            const std::size_t blank = request.find("\r\n\r\n");
            const std::size_t length = request.find("Content-Length: ");
            if (wanted == std::string::npos && blank != std::string::npos && length != std::string::npos) {
                // The total is the head with its blank line plus the body; 16 is the length of
                // "Content-Length: ". With the blank line found at 196 and a 1,024-byte body, 196
                // + 4 + 1,024 = 1,224 bytes are awaited.
                wanted = blank + 4 + std::strtoull(request.c_str() + length + 16, nullptr, 10);
            }
        }
        static const std::string body = R"({"id":1,"jsonrpc":"2.0","result":{}})";
        // The reply is followed by a close, which the client needs: it reads until the connection
        // ends and does not look at the length.
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    int listener_ = -1;
    std::jthread accepting_;
};

LoopbackHttpServer& loopback_http_server() {
    static LoopbackHttpServer running;
    return running;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string request_with_body(const McpBridgeDescriptor& descriptor, const std::string& body) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(descriptor.port) +
           "\r\nx-korvanel-mcp-token: " + descriptor.token + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Pads the body to exactly the size asked for: the fixed parts take 63 + 3 bytes, so 1,024 leaves
// 958 filler characters. The size must be at least 66, or the unsigned subtraction wraps round.
std::string rpc_body(std::size_t size) {
    const std::string start = R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"pad":")";
    const std::string end = "\"}}";
    return start + std::string(size - start.size() - end.size(), 'x') + end;
}

// One request on a fresh connection; whether it was answered 200.
bool round_trip(std::uint16_t port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) return false;
    std::string_view rest = request;
    while (!rest.empty()) {
        // A send may take only part of a large body, so the view moves on by what was accepted.
        // The flag turns a connection closed by the peer into an error return instead of a signal
        // that would end the process.
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::string answer;
    char buffer[4096];
    while (true) {
        // Reads to the end of the connection, so the measured time includes the server's close.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer.starts_with("HTTP/1.1 200 ");
}

double percentile_ms(std::vector<double>& samples, double fraction) {
    if (samples.empty()) return 0;
    // For 500 samples and 0.99 the index is 494. nth_element puts only that value in its sorted
    // place and reorders the rest, which does not matter to a second call on the same list.
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
    return samples[at];
}

// Runs in each benchmark thread with its own latency list, so no lock sits in the measured path.
void measure_requests(benchmark::State& state, std::uint16_t port, const std::string& request) {
    std::vector<double> latencies;
    std::int64_t failures = 0;
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        // A failed request is counted, and its time still enters the latencies; read the
        // percentiles together with the error count.
        if (!round_trip(port, request)) ++failures;
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
    }
    state.SetItemsProcessed(state.iterations());
    // Averages the percentiles of the threads, which is not the percentile of all samples pooled.
    // The error counter below has no such flag and is summed over the threads.
    state.counters["p50_ms"] = benchmark::Counter(percentile_ms(latencies, 0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_ms"] = benchmark::Counter(percentile_ms(latencies, 0.99), benchmark::Counter::kAvgThreads);
    state.counters["errors"] = benchmark::Counter(static_cast<double>(failures));
}

void BM_LoopbackHttpBaseline(benchmark::State& state) {
    const std::uint16_t port = loopback_http_server().port;
    // Uses the same request builder as the bridge benchmarks, with an empty token, so the baseline
    // carries nearly the same bytes.
    static const std::string request = request_with_body(McpBridgeDescriptor{"127.0.0.1", port, "", "", 0, false}, rpc_body(1024));
    measure_requests(state, port, request);
}
// The iteration count applies to each thread: 32 clients send 16,000 requests. Wall time is used
// because clients spend much of a round trip waiting on a socket.
BENCHMARK(BM_LoopbackHttpBaseline)->Threads(1)->Threads(8)->Threads(32)->Iterations(500)->UseRealTime();

void BM_OneKilobyteRequests(benchmark::State& state) {
    static const std::string request = request_with_body(bridge().descriptor, rpc_body(1024));
    measure_requests(state, bridge().descriptor.port, request);
}
BENCHMARK(BM_OneKilobyteRequests)->Threads(1)->Threads(8)->Threads(32)->Iterations(500)->UseRealTime();

void BM_OneKilobyteRequestsAnsweredThroughTheControlSocket(benchmark::State& state) {
    const McpBridgeDescriptor& descriptor = bridge_behind_the_control_socket().descriptor;
    static const std::string request = request_with_body(descriptor, rpc_body(1024));
    measure_requests(state, descriptor.port, request);
}
BENCHMARK(BM_OneKilobyteRequestsAnsweredThroughTheControlSocket)
    ->Threads(1)
    ->Threads(8)
    ->Threads(32)
    ->Iterations(500)
    ->UseRealTime();

// The same hop while a synchronous command holds the command thread: the
// reply only fills an entry of the bridge's table and waits for nothing.
void BM_OneKilobyteRequestsWhileASynchronousCommandRuns(benchmark::State& state) {
    using korvanel::ui::testing::HeldSyncCommand;
    // Has an application of its own, since the held command would otherwise occupy the one that
    // the other control socket benchmark shares.
    static BridgeBehindTheControlSocket running(HeldSyncCommand::routes(), "held");
    // Shared with the completion callback, which sets it when the command's outcome arrives.
    auto ended = std::make_shared<std::promise<void>>();
    running.handle().invoke(std::string(HeldSyncCommand::name),
                            korvanel::shell::CommandPayload(korvanel::shell::JsonPayload{"{}"}),
                            [ended](korvanel::shell::CommandOutcome) { ended->set_value(); });
    // The command must already be running when the first request goes out, or part of the run
    // would measure an unoccupied command thread.
    if (!HeldSyncCommand::instance().wait_until_running(std::chrono::seconds(10))) std::abort();
    static const std::string request = request_with_body(running.descriptor, rpc_body(1024));
    measure_requests(state, running.descriptor.port, request);
    // Released only after the last request; the counter shows 1 when release returns true.
    state.counters["held_throughout"] = HeldSyncCommand::instance().release() ? 1 : 0;
    // Waits for the command's outcome, so the command does not run on past the end of this
    // benchmark.
    ended->get_future().wait();
}
BENCHMARK(BM_OneKilobyteRequestsWhileASynchronousCommandRuns)->Iterations(500)->UseRealTime();

void BM_OneMebibyteBody(benchmark::State& state) {
    // The body as a whole is 1,048,576 bytes, JSON wrapper included; the HTTP head comes on top.
    static const std::string request = request_with_body(bridge().descriptor, rpc_body(1048576));
    measure_requests(state, bridge().descriptor.port, request);
}
BENCHMARK(BM_OneMebibyteBody)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The number starts after the 8 characters of the label, and atoi skips the blank space
        // before it. Without such a line the function returns 0.
        if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
    }
    return 0;
}

double resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    // The second number is the resident size in pages. With pages of 4,096 bytes, 2,500 of them
    // are 10,000 KiB.
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// Idle connections that never send a byte: the cap bounds the threads; each
// held connection costs its reader and one read buffer.
void BM_IdleUnauthenticatedConnections(benchmark::State& state) {
    // Starts the bridge if no earlier benchmark has, so its own threads and memory are part of the
    // "before" figures.
    const std::uint16_t port = bridge().descriptor.port;
    for (auto _ : state) {
        const int threads_before = thread_count();
        const double resident_before = resident_kib();
        std::vector<int> idle;
        // The clients are bare sockets in this same process and add no threads, so growth in the
        // process's thread count comes from the serving side. A failed connect is kept as -1 and
        // skipped when closing.
        for (int i = 0; i < 200; ++i) idle.push_back(connect_to(port));
        // Gives the bridge half a second to accept the connections before the figures are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        state.counters["bridge_threads_added"] = thread_count() - threads_before;
        state.counters["resident_growth_KiB"] = resident_kib() - resident_before;
        for (const int fd : idle) {
            if (fd >= 0) ::close(fd);
        }
        // Leaves the bridge time to notice the closed connections before the benchmark ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}
BENCHMARK(BM_IdleUnauthenticatedConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
