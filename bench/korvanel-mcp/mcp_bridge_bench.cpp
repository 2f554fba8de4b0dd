// The MCP bridge's endpoint under load: a fake user interface answers every
// forwarded request at once (its reply stored from the emit itself), clients
// send 1 KB JSON-RPC bodies on a fresh loopback connection per request, as the
// endpoint requires. Reports p50/p99 latency and requests per second for 1, 8
// and 32 concurrent clients, a 1 MiB body, and the threads and resident memory
// that 200 idle unauthenticated connections cost.

#include "korvanel/mcp/mcp_bridge_state.hpp"

#include "daw/core/json_parse.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace json = daw::core::json;
using korvanel::mcp::McpBridgeDescriptor;
using korvanel::mcp::McpBridgeState;

struct RunningBridge {
    std::filesystem::path folder;
    McpBridgeState state;
    McpBridgeDescriptor descriptor;

    RunningBridge() : folder(std::filesystem::temp_directory_path() / ("korvanel-mcp-bench-" + std::to_string(::getpid()))) {
        auto started = state.start_inner(
            [this](std::string_view, std::string_view payload) -> std::expected<void, std::string> {
                const auto event = json::parse(payload);
                const json::Value& request = (*event)["request"];
                const json::Value answer{{"jsonrpc", "2.0"}, {"id", request.value("id", json::Value())}, {"result", {}}};
                (void)state.reply({(*event)["requestId"].get<std::string>(), answer});
                return {};
            },
            folder, false);
        if (!started) std::abort();
        descriptor = *started;
    }
    ~RunningBridge() {
        (void)state.stop();
        std::filesystem::remove_all(folder);
    }
};

RunningBridge& bridge() {
    static RunningBridge running;
    return running;
}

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
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::string answer;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer.starts_with("HTTP/1.1 200 ");
}

double percentile_ms(std::vector<double>& samples, double fraction) {
    if (samples.empty()) return 0;
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
    return samples[at];
}

void measure_requests(benchmark::State& state, const std::string& request) {
    const std::uint16_t port = bridge().descriptor.port;
    std::vector<double> latencies;
    std::int64_t failures = 0;
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        if (!round_trip(port, request)) ++failures;
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["p50_ms"] = benchmark::Counter(percentile_ms(latencies, 0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_ms"] = benchmark::Counter(percentile_ms(latencies, 0.99), benchmark::Counter::kAvgThreads);
    state.counters["errors"] = benchmark::Counter(static_cast<double>(failures));
}

void BM_OneKilobyteRequests(benchmark::State& state) {
    static const std::string request = request_with_body(bridge().descriptor, rpc_body(1024));
    measure_requests(state, request);
}
BENCHMARK(BM_OneKilobyteRequests)->Threads(1)->Threads(8)->Threads(32)->Iterations(500)->UseRealTime();

void BM_OneMebibyteBody(benchmark::State& state) {
    static const std::string request = request_with_body(bridge().descriptor, rpc_body(1048576));
    measure_requests(state, request);
}
BENCHMARK(BM_OneMebibyteBody)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
    }
    return 0;
}

double resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// Idle connections that never send a byte: the cap bounds the threads; each
// held connection costs its reader and one read buffer.
void BM_IdleUnauthenticatedConnections(benchmark::State& state) {
    const std::uint16_t port = bridge().descriptor.port;
    for (auto _ : state) {
        const int threads_before = thread_count();
        const double resident_before = resident_kib();
        std::vector<int> idle;
        for (int i = 0; i < 200; ++i) idle.push_back(connect_to(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        state.counters["bridge_threads_added"] = thread_count() - threads_before;
        state.counters["resident_growth_KiB"] = resident_kib() - resident_before;
        for (const int fd : idle) {
            if (fd >= 0) ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}
BENCHMARK(BM_IdleUnauthenticatedConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
