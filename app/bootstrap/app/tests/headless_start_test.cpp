// The real `korvanel` started headless in temporary folders and driven from
// outside with the real `korvanel-ctl`, as a user would: over the control
// socket, and through the MCP bridge on the loopback interface.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "korvanel/control/control_client.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvanel::bootstrap {
namespace {

using testing::Finished;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::read_file;
using testing::with_executable;

namespace json = daw::core::json;

using korvanel::bootstrap::testing::kReady;

// The client gets the same environment as the application, so without `--socket` it arrives at the
// same default socket path. The call blocks until the client has ended.
Finished run_ctl(const Sandbox& sandbox, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KORVANEL_CTL_EXECUTABLE);
    SpawnedProcess ctl(arguments, sandbox.environment());
    return ctl.wait();
}

// Looks at the entry itself, not at what a symbolic link points to, and keeps just the nine
// permission bits. A missing entry gives 0, which matches none of the modes the tests expect.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// One HTTP POST to the bridge on 127.0.0.1; the whole answer (the bridge closes).
std::string post_to_bridge(std::uint16_t port, const std::string& token, const std::string& body) {
    // The tests start child processes while a post may be waiting on another thread. Close-on-exec
    // keeps such a child from inheriting the connection and holding it open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // No HTTP status line looks like this text, so a failed connection fails the caller's
        // check and shows up in its message.
        return "<no connection>";
    }
    // The length counts bytes, which is what `size()` gives. The request goes out with
    // MSG_NOSIGNAL, so a bridge that has already closed causes an error here and not a SIGPIPE
    // that ends the test process.
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nx-korvanel-mcp-token: " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // The answer's length header is not read: the loop runs until the bridge closes (0) or an
    // error occurs (-1). It has no time-out of its own, so a request the bridge holds keeps the
    // caller blocked.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return answer;
}

// Callers unpack this as `[port, token]`, so the order of the members matters.
struct BridgeAddress {
    std::uint16_t port = 0; // 0: the descriptor could not be read
    std::string token;
};

// A missing file reads as empty text, which is no JSON object, and so ends in port 0 as well.
// Callers assert on the port before they post.
BridgeAddress bridge_address(const Sandbox& sandbox) {
    const auto descriptor = json::parse(read_file(sandbox.data_dir() / "mcp-bridge.json"));
    if (!descriptor || !descriptor->is_object()) return {};
    return {(*descriptor)["port"].get<std::uint16_t>(), (*descriptor)["token"].get<std::string>()};
}

TEST(HeadlessStart, PrintsWhereToReachItAndIsDrivenFromOutsideUntilSigterm) {
    Sandbox sandbox(true);
    SpawnedProcess korvanel(with_executable({}), sandbox.environment());
    // The application prints this line after the descriptor is written and the socket is open, so
    // everything below may rely on both.
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.out_so_far() << korvanel.err_so_far();

    const auto descriptor_path = sandbox.data_dir() / "mcp-bridge.json";
    const auto descriptor = json::parse(read_file(descriptor_path));
    ASSERT_TRUE(descriptor && descriptor->is_object()) << read_file(descriptor_path);
    const auto port = (*descriptor)["port"].get<std::uint16_t>();
    const auto token = (*descriptor)["token"].get<std::string>();
    // Writing through the bridge is off unless `--mcp-write` is given.
    EXPECT_FALSE((*descriptor)["writePermission"].get<bool>());
    // The port is not fixed in advance but taken from the descriptor, so the printed address and
    // the file must agree. The comparison is exact, which also pins the order: bridge, socket,
    // ready.
    EXPECT_EQ(korvanel.out_so_far(), "korvanel: mcp bridge listening at http://127.0.0.1:" + std::to_string(port) +
                                         "/mcp (descriptor " + descriptor_path.string() + ")\n" +
                                         "korvanel: control socket " + sandbox.socket_path().string() + "\n" +
                                         std::string(kReady));
    // The folder and the socket are open to their owner alone.
    EXPECT_EQ(mode_of(sandbox.socket_path().parent_path()), 0700u);
    EXPECT_EQ(mode_of(sandbox.socket_path()), 0600u);

    // Calls: an answer, a rejection, a payload from a file, the command list.
    const auto file = sandbox.root / "five.txt";
    // Five bytes without a newline, which is where `"size":5` below comes from.
    std::ofstream(file) << "12345";
    const Finished metadata = run_ctl(sandbox, {"call", "file_metadata", R"({"path":")" + file.string() + R"("})"});
    EXPECT_TRUE(metadata.exited_with(0)) << metadata.err;
    // The modification time differs from run to run, so only the text around it is pinned.
    EXPECT_TRUE(metadata.out.starts_with(R"({"mtimeMs":)") && metadata.out.ends_with(",\"size\":5}\n")) << metadata.out;
    const auto arguments_file = sandbox.root / "arguments.json";
    std::ofstream(arguments_file) << "{\n  \"path\": \"" << file.string() << "\"\n}\n";
    // With `@` the client takes the payload from a file, here spread over several lines. The file
    // it describes has not changed since the first call, so the whole output must be equal, time
    // included.
    EXPECT_EQ(run_ctl(sandbox, {"call", "file_metadata", "@" + arguments_file.string()}).out, metadata.out);

    const Finished fresh = run_ctl(sandbox, {"call", "default_project"});
    EXPECT_TRUE(fresh.exited_with(0)) << fresh.err;
    const auto envelope = json::parse(fresh.out);
    ASSERT_TRUE(envelope && envelope->is_object()) << fresh.out;
    // Has to be changed here together with the project format version.
    EXPECT_EQ((*envelope)["project"]["formatVersion"], 14) << fresh.out;

    const Finished nope = run_ctl(sandbox, {"call", "nope"});
    // 1 means that the application was reached and rejected the call. A client that cannot connect
    // exits with 2, and one called wrongly with 64.
    EXPECT_TRUE(nope.exited_with(1)) << nope.status;
    EXPECT_EQ(nope.err, "Command nope not found\n");
    EXPECT_EQ(nope.out, "");

    const Finished commands = run_ctl(sandbox, {"commands"});
    EXPECT_TRUE(commands.exited_with(0)) << commands.err;
    // The client prints one line for each command, so this number changes whenever a command is
    // added or removed.
    EXPECT_EQ(std::count(commands.out.begin(), commands.out.end(), '\n'), 150);
    EXPECT_NE(commands.out.find("file_metadata dispatcher\n"), std::string::npos);
    EXPECT_NE(commands.out.find("mcp_bridge_reply sync\n"), std::string::npos);

    // The MCP bridge hands a request to whoever subscribed to "mcp:" and sends
    // back what that client answers through "mcp_bridge_reply".
    SpawnedProcess events({KORVANEL_CTL_EXECUTABLE, "events", "mcp:"}, sandbox.environment());
    // This line comes on standard error, away from the events. Waiting for it ensures that a
    // listener is registered before the request is posted; without one the bridge would refuse it
    // with `no_ui`.
    ASSERT_TRUE(events.read_until("korvanel-ctl: subscribed\n", true)) << events.err_so_far();
    const std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
    // The post blocks until the reply below has been given, so it needs a thread of its own. A
    // deferred task would not start before `get()`, and no event would ever arrive.
    auto answer = std::async(std::launch::async, [&] { return post_to_bridge(port, token, initialize); });
    // Each event is one line, so the first newline completes the JSON text that is parsed next.
    ASSERT_TRUE(events.read_until("\n")) << events.err_so_far();
    const auto event = json::parse(events.out_so_far());
    ASSERT_TRUE(event && event->is_object()) << events.out_so_far();
    EXPECT_EQ((*event)["event"], "mcp:request");
    EXPECT_EQ((*event)["payload"]["request"]["method"], "initialize");
    // Compact and with its keys in alphabetical order, because the HTTP body at the end is
    // compared with it byte for byte.
    const std::string response =
        R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{},"protocolVersion":"2025-03-26","serverInfo":{"name":"korvanel","version":"1"}}})";
    // `requestId` is the bridge's own key for the waiting HTTP request and is not the JSON-RPC
    // `id`. It has to be copied from the event for the reply to find its request.
    const std::string reply = R"({"reply":{"requestId":")" + (*event)["payload"]["requestId"].get<std::string>() +
                              R"(","response":)" + response + "}}";
    const Finished replied = run_ctl(sandbox, {"call", "mcp_bridge_reply", reply});
    EXPECT_TRUE(replied.exited_with(0)) << replied.err;
    EXPECT_EQ(replied.out, "null\n");
    // Safe to wait for only now: the reply that lets the post finish has been accepted.
    const std::string http = answer.get();
    EXPECT_TRUE(http.starts_with("HTTP/1.1 200")) << http;
    EXPECT_TRUE(http.ends_with("\r\n\r\n" + response)) << http;

    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.err;
    EXPECT_EQ(testing::without_device_lines(finished.err), "");
    EXPECT_EQ(finished.out.find(token), std::string::npos) << "the token is never printed";
    // The sandbox still exists at this point, so both files are gone because the application
    // removed them while quitting.
    EXPECT_FALSE(std::filesystem::exists(descriptor_path));
    EXPECT_FALSE(std::filesystem::exists(sandbox.socket_path()));
    // The event stream ends with the application.
    EXPECT_TRUE(events.wait().exited_with(0));
    // The exit code sits in the second byte of a wait status: exit code 2 is the status 512, and
    // 512 >> 8 is 2.
    EXPECT_EQ(run_ctl(sandbox, {"call", "nope"}).status >> 8, 2) << "nothing listens any more";
}

// The bridge answers "no user interface" at once when nobody follows its
// requests: a client of the control socket that subscribed and left stops
// counting as soon as its connection closes, though no other client has
// connected since (it would otherwise be waited for, 15 s a request).
TEST(HeadlessStart, OnceTheOnlyUserInterfaceHasLeftTheBridgeAnswersNoUiAtOnce) {
    Sandbox sandbox(true);
    SpawnedProcess korvanel(with_executable({}), sandbox.environment());
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.out_so_far() << korvanel.err_so_far();
    const auto [port, token] = bridge_address(sandbox);
    ASSERT_NE(port, 0) << read_file(sandbox.data_dir() / "mcp-bridge.json");
    // Without an `id` this is a notification: the bridge accepts it with 202 and waits for no
    // reply, so it can be posted repeatedly as a probe.
    const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    const std::string request = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
    // Starts with the blank line that ends the HTTP headers, so a match at the end means that the
    // body is exactly this object.
    const std::string no_ui = "\r\n\r\n{\"error\":\"no_ui\"}";

    // This client is ended with SIGKILL further down and so cannot unsubscribe. The closing of its
    // connection is the one sign the application gets.
    SpawnedProcess events({KORVANEL_CTL_EXECUTABLE, "events", "mcp:"}, sandbox.environment());
    ASSERT_TRUE(events.read_until("korvanel-ctl: subscribed\n", true)) << events.err_so_far();
    // A notification is handed on and accepted at once while someone listens.
    EXPECT_TRUE(post_to_bridge(port, token, notification).starts_with("HTTP/1.1 202")) << "a listener";
    ::kill(events.pid(), SIGKILL);
    (void)events.wait();

    // The server learns of the close a moment later; notifications cost no wait.
    std::string answer;
    // Posts every 10 ms for up to 10 s and stops at the first answer other than 202. On a time-out
    // `answer` still holds the last 202, and the check after the loop fails and prints it.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        answer = post_to_bridge(port, token, notification);
        if (!answer.starts_with("HTTP/1.1 202")) break;
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503") && answer.ends_with(no_ui)) << answer;
    // Sent only after the notifications have shown that the listener is gone. A request posted
    // earlier could still be handed on and would then wait for a reply nobody gives.
    const std::string refused = post_to_bridge(port, token, request);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503") && refused.ends_with(no_ui)) << refused;

    ::kill(korvanel.pid(), SIGTERM);
    EXPECT_TRUE(korvanel.wait().exited_with(0));
}

// The bridge holds up to 32 requests while the user interface answers them. A
// client that answers each over a connection of its own, as `korvanel-ctl call
// mcp_bridge_reply` does, is let in for every one of them at once, so all are
// served instead of waiting out the renderer time-out.
TEST(HeadlessStart, RequestsAnsweredEachOverAControlConnectionOfItsOwnAreAllServed) {
    Sandbox sandbox(true);
    SpawnedProcess korvanel(with_executable({}), sandbox.environment());
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.out_so_far() << korvanel.err_so_far();
    const auto [port, token] = bridge_address(sandbox);
    ASSERT_NE(port, 0) << read_file(sandbox.data_dir() / "mcp-bridge.json");
    // Connects from the test process rather than through `korvanel-ctl`, so the test can read the
    // events one at a time at its own pace.
    auto events = control::ControlClient::connect(sandbox.socket_path());
    ASSERT_TRUE(events) << events.error();
    ASSERT_TRUE(events->send_line(R"({"id":0,"subscribe":["mcp:request"]})"));
    // Once this acknowledgement has been read the subscription stands, so no request can be
    // missed, and the lines that follow on this connection are events.
    ASSERT_EQ(events->read_line(), R"({"id":0,"ok":null})");

    constexpr std::size_t kRequests = 32; // the bridge's connections
    std::vector<std::future<std::string>> answers;
    for (std::size_t k = 0; k < kRequests; ++k) {
        // Each post runs on a thread of its own, since all of them block at the same time. Port,
        // token and `k` are copied into the task, so no thread depends on the loop variable. `k`
        // is also the JSON-RPC id, by which the answer is recognised at the end.
        answers.push_back(std::async(std::launch::async, [port = port, token = token, k] {
            return post_to_bridge(port, token, R"({"jsonrpc":"2.0","id":)" + std::to_string(k) + R"(,"method":"ping"})");
        }));
    }
    // In order of arrival, which need not be the order in which the posts were started.
    std::vector<std::pair<std::string, json::Value>> forwarded; // request id, JSON-RPC id
    // No reply goes out before this loop ends, so its completion shows that the bridge holds all
    // 32 requests at once.
    while (forwarded.size() < kRequests) {
        const auto line = events->read_line();
        ASSERT_TRUE(line) << "the events connection ended";
        const auto event = json::parse(*line);
        ASSERT_TRUE(event && event->is_object() && event->contains("payload")) << *line;
        const json::Value& payload = (*event)["payload"];
        forwarded.emplace_back(payload["requestId"].get<std::string>(), payload["request"]["id"]);
    }
    // Every answering connection is open before the first answer goes.
    std::vector<control::ControlClient> repliers;
    // With the events connection this makes 33 control connections open at the same time.
    for (std::size_t k = 0; k < kRequests; ++k) {
        auto replier = control::ControlClient::connect(sandbox.socket_path());
        ASSERT_TRUE(replier) << replier.error();
        // Moving the client into the vector keeps its connection open beyond this round of the
        // loop.
        repliers.push_back(std::move(*replier));
    }
    // Here `k` is a place in the order of arrival. If request 5 came first, `forwarded[0]` carries
    // id 5 and connection 0 answers it.
    for (std::size_t k = 0; k < forwarded.size(); ++k) {
        const json::Value response{{"jsonrpc", "2.0"}, {"id", forwarded[k].second}, {"result", json::Value::object()}};
        // The line `korvanel-ctl` is spared from here: command and payload in the control socket's
        // own form. Each connection numbers its calls by itself, so all of them can use id 1.
        const json::Value reply{{"id", 1},
                                {"command", "mcp_bridge_reply"},
                                {"payload", {{"reply", {{"requestId", forwarded[k].first}, {"response", response}}}}}};
        ASSERT_TRUE(repliers[k].send_line(json::to_compact_json(reply)));
        EXPECT_EQ(repliers[k].read_line(), R"({"id":1,"ok":null})") << "answering connection " << k;
    }
    // Back in the order of posting: `answers[k]` must carry id `k`. A reply given to the wrong
    // waiting request would show up here, even though every status is 200.
    for (std::size_t k = 0; k < kRequests; ++k) {
        const std::string http = answers[k].get();
        EXPECT_TRUE(http.starts_with("HTTP/1.1 200") &&
                    http.ends_with("\r\n\r\n{\"id\":" + std::to_string(k) + R"(,"jsonrpc":"2.0","result":{}})"))
            << http;
    }

    ::kill(korvanel.pid(), SIGTERM);
    EXPECT_TRUE(korvanel.wait().exited_with(0));
}

TEST(HeadlessStart, ASecondInstanceLeavesTheFirstsSocketAlone) {
    Sandbox sandbox(true);
    SpawnedProcess first(with_executable({"--no-mcp"}), sandbox.environment());
    ASSERT_TRUE(first.read_until(kReady)) << first.err_so_far();
    // The data folder is a different one, but the runtime folder comes from the same environment.
    // The socket path is thus what the two instances compete for.
    SpawnedProcess second(with_executable({"--no-mcp", "--data-dir", (sandbox.root / "other").string()}),
                          sandbox.environment());
    // A socket held by another instance does not stop the start: the second one still gets ready,
    // just without a control channel.
    ASSERT_TRUE(second.read_until(kReady)) << second.err_so_far();
    EXPECT_EQ(second.out_so_far(), kReady) << "no control socket line";
    EXPECT_EQ(testing::without_device_lines(second.err_so_far()), "[control] socket " + sandbox.socket_path().string() +
                                       " is in use; control channel off\n");
    // Exit code 1 is the good result here: the call reached a server, which does not know the
    // command. With the socket gone it would be 2.
    const Finished answered = run_ctl(sandbox, {"call", "nope"});
    EXPECT_TRUE(answered.exited_with(1)) << answered.err;

    ::kill(second.pid(), SIGTERM);
    EXPECT_TRUE(second.wait().exited_with(0));
    // Quitting is the second danger: an instance that never owned the socket must not remove it on
    // its way out.
    EXPECT_TRUE(std::filesystem::exists(sandbox.socket_path())) << "the second instance removed the first's socket";
    EXPECT_TRUE(run_ctl(sandbox, {"call", "nope"}).exited_with(1));
    ::kill(first.pid(), SIGTERM);
    EXPECT_TRUE(first.wait().exited_with(0));
}

// The descriptor belongs to the instance that holds the data folder: a second
// one on the same folder runs its bridge without writing or removing it.
TEST(HeadlessStart, ASecondInstanceOnTheSameDataFolderLeavesTheFirstsDescriptorAlone) {
    Sandbox sandbox(true);
    SpawnedProcess first(with_executable({}), sandbox.environment());
    ASSERT_TRUE(first.read_until(kReady)) << first.err_so_far();
    const auto descriptor_path = sandbox.data_dir() / "mcp-bridge.json";
    // Kept as text, so that the later comparisons notice any rewriting, even one with equivalent
    // content.
    const std::string written = read_file(descriptor_path);
    const auto descriptor = json::parse(written);
    ASSERT_TRUE(descriptor && descriptor->is_object()) << written;
    EXPECT_EQ((*descriptor)["pid"], first.pid());

    // The same arguments and environment as the first, so it finds both the data folder and the
    // socket taken and reports each in turn.
    SpawnedProcess second(with_executable({}), sandbox.environment());
    ASSERT_TRUE(second.read_until(kReady)) << second.err_so_far();
    // Its bridge runs on a port that no descriptor tells, so just the start and the end of the
    // line can be checked.
    EXPECT_TRUE(second.out_so_far().starts_with("korvanel: mcp bridge listening at http://127.0.0.1:"))
        << second.out_so_far();
    EXPECT_NE(second.out_so_far().find(" (no descriptor)\n"), std::string::npos) << second.out_so_far();
    EXPECT_EQ(testing::without_device_lines(second.err_so_far()),
              "[mcp_bridge] data folder " + sandbox.data_dir().string() +
                  " is in use by another instance; this bridge writes no descriptor\n"
                  "[control] socket " + sandbox.socket_path().string() + " is in use; control channel off\n");
    EXPECT_EQ(read_file(descriptor_path), written) << "the second instance wrote the descriptor";
    ::kill(second.pid(), SIGTERM);
    EXPECT_TRUE(second.wait().exited_with(0));
    // Read again after the second instance has quit, since the clean-up at exit could remove a
    // file it does not own.
    EXPECT_EQ(read_file(descriptor_path), written) << "the second instance removed the descriptor";

    // The descriptor still leads to the first's bridge (no client listens for requests).
    const std::string http = post_to_bridge((*descriptor)["port"].get<std::uint16_t>(),
                                            (*descriptor)["token"].get<std::string>(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_TRUE(http.starts_with("HTTP/1.1 503 ")) << http;
    EXPECT_TRUE(http.ends_with(R"({"error":"no_ui"})")) << http;
    ::kill(first.pid(), SIGTERM);
    EXPECT_TRUE(first.wait().exited_with(0));
    EXPECT_FALSE(std::filesystem::exists(descriptor_path));
}

TEST(HeadlessStart, OptionsChooseTheFoldersTheSocketAndTheBridge) {
    // No runtime folder, so without an option the socket would go to the data folder.
    Sandbox sandbox(false);
    const auto data = sandbox.root / "chosen-data";
    const auto socket = sandbox.root / "ctl.sock";
    // Covers both ways to give a value: `--data-dir=` with the value attached and
    // `--control-socket` with the value as the next argument.
    SpawnedProcess korvanel(with_executable({"--headless", "--mcp-write", "--data-dir=" + data.string(),
                                             "--control-socket", socket.string()}),
                            sandbox.environment());
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.err_so_far();
    const auto descriptor = json::parse(read_file(data / "mcp-bridge.json"));
    ASSERT_TRUE(descriptor && descriptor->is_object());
    EXPECT_TRUE((*descriptor)["writePermission"].get<bool>());
    EXPECT_NE(korvanel.out_so_far().find("korvanel: control socket " + socket.string() + "\n"), std::string::npos);
    // The client has to be told the socket as well, as its default path leads elsewhere. Exit code
    // 1 proves that something answered there.
    EXPECT_TRUE(run_ctl(sandbox, {"--socket", socket.string(), "call", "nope"}).exited_with(1));
    ::kill(korvanel.pid(), SIGTERM);
    EXPECT_TRUE(korvanel.wait().exited_with(0));

    // Without a runtime folder the socket lives in the data folder; without the bridge no descriptor.
    SpawnedProcess quiet(with_executable({"--no-mcp"}), sandbox.environment());
    ASSERT_TRUE(quiet.read_until(kReady)) << quiet.err_so_far();
    // Exact, so a line about a bridge that was switched off would fail it.
    EXPECT_EQ(quiet.out_so_far(), "korvanel: control socket " + sandbox.socket_path().string() + "\n" + std::string(kReady));
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "mcp-bridge.json"));
    EXPECT_TRUE(run_ctl(sandbox, {"call", "nope"}).exited_with(1));
    ::kill(quiet.pid(), SIGINT);
    EXPECT_TRUE(quiet.wait().exited_with(0));
}

// A socket named in a folder that does not exist yet once left the control
// channel off: its missing folders are created private, as for the default
// path, and a folder that exists keeps its mode.
TEST(HeadlessStart, AControlSocketInFoldersNotYetThereCreatesThemPrivate) {
    Sandbox sandbox(false);
    const auto shared = sandbox.root / "shared";
    std::filesystem::create_directories(shared);
    // Set explicitly, because the mode that `create_directories` gives depends on the umask of the
    // test process.
    std::filesystem::permissions(shared, std::filesystem::perms(0755));
    // Two folders are missing on the way, so the test sees the mode of an intermediate folder as
    // well as that of the last one.
    const auto socket = shared / "new" / "deeper" / "ctl.sock";
    SpawnedProcess korvanel(with_executable({"--no-mcp", "--control-socket", socket.string()}), sandbox.environment());
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.err_so_far();
    EXPECT_EQ(korvanel.out_so_far(), "korvanel: control socket " + socket.string() + "\n" + std::string(kReady));
    EXPECT_EQ(mode_of(shared / "new"), 0700u);
    EXPECT_EQ(mode_of(shared / "new" / "deeper"), 0700u);
    // The private mode applies to folders the application creates. Tightening one that was already
    // there would lock out others who use it.
    EXPECT_EQ(mode_of(shared), 0755u);
    EXPECT_EQ(mode_of(socket), 0600u);
    const Finished called = run_ctl(sandbox, {"--socket", socket.string(), "call", "audio_engine_epoch"});
    EXPECT_TRUE(called.exited_with(0)) << called.err;
    ::kill(korvanel.pid(), SIGTERM);
    const Finished finished = korvanel.wait();
    EXPECT_TRUE(finished.exited_with(0));
    EXPECT_EQ(finished.err.find("control channel off"), std::string::npos) << finished.err;
}

// Without a window the control socket is the only way in (the bridge needs a
// page): a socket that cannot be opened for any reason but another
// instance's ends the start with code 73, before "ready".
TEST(HeadlessStart, AControlSocketThatCannotBeOpenedEndsAStartWithoutAWindow) {
    Sandbox sandbox(false);
    std::ofstream(sandbox.root / "plain") << "a file, not a folder";
    // Makes a folder named `ctl.sock`, so that the path exists but is no socket.
    std::filesystem::create_directories(sandbox.root / "taken" / "ctl.sock");
    // The third name has 125 characters (120 + 5) before the folder is even added, while a Unix
    // socket address on Linux holds 108 bytes. That case also leaves the bridge on, which must not
    // rescue the start.
    const struct Case {
        const char* name;
        std::filesystem::path socket;
        std::vector<std::string> more;
    } cases[] = {
        {"a file where its folder should be", sandbox.root / "plain" / "ctl.sock", {"--no-mcp"}},
        {"a folder in its place", sandbox.root / "taken" / "ctl.sock", {"--no-mcp"}},
        {"longer than a socket address holds", sandbox.root / (std::string(120, 'x') + ".sock"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.more;
        arguments.insert(arguments.end(), {"--control-socket", c.socket.string()});
        SpawnedProcess korvanel(with_executable(arguments), sandbox.environment());
        // No signal is sent: the process has to end by itself, or this wait would not return.
        const Finished finished = korvanel.wait();
        EXPECT_TRUE(finished.exited_with(73)) << finished.status << "\n" << finished.err;
        EXPECT_EQ(finished.out.find("korvanel: ready"), std::string::npos) << finished.out;
        // The reason in the middle of the message differs from case to case, so the fixed text
        // before and after it is checked separately.
        EXPECT_NE(finished.err.find("korvanel: control socket not opened: "), std::string::npos) << finished.err;
        EXPECT_NE(finished.err.find("; without a window nothing could reach it\n"), std::string::npos) << finished.err;
    }
}

TEST(HeadlessStart, ArgumentsItCannotTakeEndItWith64AndSayWhy) {
    struct Case {
        std::vector<std::string> arguments;
        std::string first_line;
    };
    // An empty value after `=` counts as none, and the message then names the option without the
    // `=`. A switch that takes no value refuses one instead of ignoring it, and two options that
    // exclude each other are an error whatever else is given.
    const Case cases[] = {
        {{"--bogus"}, "korvanel: unknown option `--bogus`"},
        {{"project.json"}, "korvanel: unexpected argument `project.json`"},
        {{"--data-dir"}, "korvanel: option `--data-dir` needs a value"},
        {{"--control-socket="}, "korvanel: option `--control-socket` needs a value"},
        {{"--no-mcp=yes"}, "korvanel: option `--no-mcp` takes no value"},
        {{"--no-mcp", "--mcp-write"}, "korvanel: `--no-mcp` and `--mcp-write` contradict each other"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox;
        SpawnedProcess process(with_executable(c.arguments), sandbox.environment());
        const Finished finished = process.wait();
        EXPECT_TRUE(finished.exited_with(64)) << c.first_line << " status " << finished.status;
        // Only the first line is pinned; more text may follow it.
        EXPECT_EQ(finished.err.substr(0, finished.err.find('\n')), c.first_line);
        EXPECT_EQ(finished.out, "");
        // Arguments are judged before any folder is created, so a refused start leaves no trace.
        EXPECT_EQ(sandbox.created(), std::vector<std::string>{}) << c.first_line;
    }
    Sandbox sandbox;
    // Help that was asked for is a success: it goes to standard output with exit code 0, while the
    // errors above leave standard output empty.
    SpawnedProcess help(with_executable({"--help"}), sandbox.environment());
    const Finished shown = help.wait();
    EXPECT_TRUE(shown.exited_with(0));
    EXPECT_TRUE(shown.out.starts_with("usage: korvanel ")) << shown.out;
}

TEST(KorvanelCtl, WithoutAServerOrWithBadArgumentsItSaysSoAndExitsNonZero) {
    // No application is started in this sandbox, so there is nothing behind the default socket
    // path.
    Sandbox sandbox(true);
    const Finished unreachable = run_ctl(sandbox, {"call", "nope"});
    EXPECT_TRUE(unreachable.exited_with(2)) << unreachable.status;
    // The reason after the colon is left open; the path shows that the client looked in the
    // sandbox.
    EXPECT_TRUE(unreachable.err.starts_with("korvanel-ctl: cannot connect to " + sandbox.socket_path().string() + ": "))
        << unreachable.err;
    // No server runs here, yet these exit with 64 and not 2: the client checks its arguments, the
    // payload's JSON included, before it reports a failed connection.
    const std::vector<std::string> usage_errors[] = {{}, {"call"}, {"frobnicate"}, {"commands", "x"},
                                                     {"call", "file_metadata", "{not json"}, {"--bogus", "commands"}};
    for (const auto& arguments : usage_errors) {
        const Finished finished = run_ctl(sandbox, arguments);
        EXPECT_TRUE(finished.exited_with(64)) << (arguments.empty() ? "(none)" : arguments.front());
    }
}

} // namespace
} // namespace korvanel::bootstrap
