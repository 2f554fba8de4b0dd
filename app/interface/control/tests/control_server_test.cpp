// The control channel against the application's real dispatcher, over a real
// Unix-domain socket.

#include "../src/send_all.hpp"
#include "control_app.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvanel::control {
namespace {

using namespace std::chrono_literals;
using testing::ControlApp;
using testing::round_trip;

namespace json = daw::core::json;

// Runs control servers inside ControlApp and talks to them over their socket, with ControlClient
// or with raw socket calls where a test needs non-blocking sends or another user. Tests that need
// a server build their own application in its own temporary folder; this helper starts from the
// default options and changes what a test needs, such as a bound small enough to reach. They go
// from single answers and their ids through subscriptions and the bounds on queues, lines and
// clients to the socket file, its modes and who may connect.
ControlServerOptions options_with(const std::function<void(ControlServerOptions&)>& adjust) {
    ControlServerOptions options;
    adjust(options);
    return options;
}

TEST(ControlServer, CallsTakeTheDispatchersPathAndAnswerUnderTheirId) {
    ControlApp app;
    const auto file = app.folder.root / "five.txt";
    // The temporary stream is destroyed at the end of this statement, so the five bytes are
    // flushed and the file is closed before the request asks for its size.
    std::ofstream(file) << "12345";
    ControlClient client = app.connect();

    // The path goes into the JSON unescaped, which works because the temporary folder's name holds
    // no quote or backslash.
    const std::string request =
        R"({"id":"m","command":"file_metadata","payload":{"path":")" + file.string() + R"("}})";
    const std::string metadata = round_trip(client, request);
    // The modification time differs from run to run, so the text before it and the text after it
    // are checked separately.
    ASSERT_TRUE(metadata.starts_with(R"({"id":"m","ok":{"mtimeMs":)")) << metadata;
    EXPECT_TRUE(metadata.ends_with(R"(,"size":5}})")) << metadata;

    EXPECT_EQ(round_trip(client, R"({"id":2,"command":"nope"})"), R"({"id":2,"error":"Command nope not found"})");
    EXPECT_EQ(round_trip(client, R"({"id":3,"command":"reveal_in_finder"})"),
              "{\"id\":3,\"error\":\"invalid args `path` for command `reveal_in_finder`: command reveal_in_finder "
              "missing required key path\"}");
    // The line itself is a valid request. The refusal comes from the command's argument check,
    // which looks for a named `path` that raw bytes cannot give.
    const std::string bytes = round_trip(client, R"({"id":4,"command":"file_metadata","bytes":"AAE="})");
    EXPECT_TRUE(bytes.starts_with(R"({"id":4,"error":"invalid args `path` for command `file_metadata`)")) << bytes;
    // A line that is not a request is answered, and the connection goes on.
    EXPECT_EQ(round_trip(client, "not json").substr(0, 48), R"({"id":null,"error":"control request is not JSON:)");
    EXPECT_EQ(round_trip(client, R"({"id":5,"command":"nope"})"), R"({"id":5,"error":"Command nope not found"})");
}

// Whatever a client sends, each line that comes back is one JSON object with
// an "id": the request's, or null when it has none that could be read.
TEST(ControlServer, EveryRefusalIsAJsonLineUnderTheRequestsIdOrNull) {
    ControlApp app;
    ControlClient client = app.connect();
    // Ids are compared as parsed values, so escapes and spacing in the answer do not matter. In
    // the nested row the braces build an object, because the inner list is a pair that starts with
    // a string, and {1} becomes an array: {"a":[1]}. The row with the byte 0xff is not valid
    // UTF-8, so the line fails to parse and its id is lost.
    const std::pair<std::string, json::Value> cases[] = {
        {R"({"subscribe":5})", nullptr},
        {R"({"subscribe":null})", nullptr},
        {R"({"subscribe":{}})", nullptr},
        {R"({"subscribe":[5]})", nullptr},
        {R"({"id":"s","subscribe":[5]})", "s"},
        {R"({"command":"nope"})", nullptr},
        {R"({"id":{"a":[1]},"command":"nope"})", json::Value{{"a", {1}}}},
        {R"({"id":"\u00e9\n","command":"nope"})", "\u00e9\n"},
        {"[5]", nullptr},
        {"5", nullptr},
        {"{\"id\":\"\xff\",\"command\":\"nope\"}", nullptr},
        {"not json", nullptr},
    };
    for (const auto& [line, id] : cases) {
        SCOPED_TRACE(line);
        const std::string answer = round_trip(client, line);
        const auto parsed = json::parse(answer);
        ASSERT_TRUE(parsed && parsed->is_object()) << answer;
        EXPECT_EQ((*parsed)["id"], id) << answer;
        EXPECT_TRUE((*parsed)["error"].is_string()) << answer;
    }
}

TEST(ControlServer, AClientThatEndsItsSideStillGetsItsAnswers) {
    ControlApp app;
    ControlClient client = app.connect();
    ASSERT_TRUE(client.send_line(R"({"id":1,"command":"file_metadata","payload":{"path":"/"}})"));
    ASSERT_TRUE(client.send_line(R"({"id":2,"command":"nope"})"));
    // Ends the sending direction while reading goes on. The server sees the end of input with two
    // answers possibly still owed and must deliver both before it closes.
    client.finish_sending();
    const auto first = client.read_line();
    const auto second = client.read_line();
    ASSERT_TRUE(first && second);
    // Two threads answer these two: either order.
    const std::string both = *first + "\n" + *second;
    EXPECT_NE(both.find(R"({"id":1,"ok":{"mtimeMs":)"), std::string::npos) << both;
    EXPECT_NE(both.find(R"({"id":2,"error":"Command nope not found"})"), std::string::npos) << both;
    // The end of the stream has to come after the second answer, which shows that the server
    // closes once nothing more is owed.
    EXPECT_EQ(client.read_line(), std::nullopt);
}

TEST(ControlServer, ListsTheCommandsItWasGiven) {
    ControlApp app(options_with([](ControlServerOptions& o) {
        o.commands = {{"file_metadata", "dispatcher"}, {"transport_play", "sync"}};
    }));
    ControlClient client = app.connect();
    EXPECT_EQ(round_trip(client, R"({"id":1,"listCommands":true})"),
              R"({"id":1,"ok":[{"name":"file_metadata","kind":"dispatcher"},{"name":"transport_play","kind":"sync"}]})");
}

TEST(ControlServer, ASubscriptionStreamsTheEventsOfItsPrefixes) {
    ControlApp app;
    ControlClient client = app.connect();
    EXPECT_EQ(round_trip(client, R"({"id":1,"subscribe":["a:","c:"]})"), R"({"id":1,"ok":null})");
    // The subscription's answer has been read before the first emit, so the prefixes are in force
    // by then. That "b:one" was filtered out shows in the reads below: "c:one" follows "a:one"
    // directly.
    for (const char* name : {"a:one", "b:one", "c:one", "a:two"}) ASSERT_TRUE(app.handle().emit(name, "{\"n\":1}"));
    EXPECT_EQ(client.read_line(), R"({"event":"a:one","payload":{"n":1}})");
    EXPECT_EQ(client.read_line(), R"({"event":"c:one","payload":{"n":1}})");
    EXPECT_EQ(client.read_line(), R"({"event":"a:two","payload":{"n":1}})");

    // A new subscription replaces the prefixes; calls still answer in between.
    EXPECT_EQ(round_trip(client, R"({"id":2,"subscribe":["b:"]})"), R"({"id":2,"ok":null})");
    // Matches the replaced prefixes but not the new one. Had it been delivered, it would be the
    // next line read instead of "b:two".
    ASSERT_TRUE(app.handle().emit("a:three", "null"));
    ASSERT_TRUE(app.handle().emit("b:two", "[]"));
    EXPECT_EQ(client.read_line(), R"({"event":"b:two","payload":[]})");
    EXPECT_EQ(round_trip(client, R"({"id":3,"command":"nope"})"), R"({"id":3,"error":"Command nope not found"})");
}

// The MCP bridge answers "no user interface" when no subscriber takes its
// requests: a client that leaves must stop counting at once, not when the
// next client connects.
TEST(ControlServer, ASubscriptionEndsWhenItsConnectionCloses) {
    ControlApp app;
    for (const bool owes_an_answer : {false, true}) {
        SCOPED_TRACE(owes_an_answer ? "with a call under way" : "idle");
        {
            ControlClient client = app.connect();
            EXPECT_EQ(round_trip(client, R"({"id":1,"subscribe":["mcp:"]})"), R"({"id":1,"ok":null})");
            // emit answers how many listeners took the event, here the one subscription of this
            // client. The loop below waits for that count to fall to zero.
            EXPECT_EQ(app.handle().emit("mcp:request", "{}"), 1u);
            if (owes_an_answer) {
                // The answer is left unread when the scope ends, so the connection may close while
                // the call is still running. That must not keep the subscription counted.
                ASSERT_TRUE(client.send_line(R"({"id":2,"command":"file_metadata","payload":{"path":"/"}})"));
            }
        }
        std::size_t listeners = 1;
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             listeners != 0 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
            // A failed emit counts as one listener, so just a reported zero ends the wait early.
            // The count starts at 1 for the same reason: the loop has to see the zero itself,
            // within ten seconds.
            listeners = app.handle().emit("mcp:request", "{}").value_or(1);
        }
        EXPECT_EQ(listeners, 0u) << "no other client connected in between";
    }
}

TEST(ControlServer, AReaderTooSlowLosesTheOldestEventsAndIsToldHowMany) {
    ControlApp app(options_with([&](ControlServerOptions& o) { o.event_queue_capacity = 8; }));
    ControlClient client = app.connect();
    EXPECT_EQ(round_trip(client, R"({"id":1,"subscribe":[""]})"), R"({"id":1,"ok":null})");
    // Far more than the socket buffers hold while nobody reads.
    constexpr int kEvents = 20000;
    // With its quotes a payload is 1002 bytes, so the 20000 events come to about 20 MB against a
    // queue of 8.
    const std::string payload = "\"" + std::string(1000, 'x') + "\"";
    for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(app.handle().emit("e:" + std::to_string(i), payload));
    // Emitted last, so a queue that gives up its oldest entries still holds it. The read loop
    // depends on this, as it has no other normal way out.
    ASSERT_TRUE(app.handle().emit("end:", "null"));

    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    long last = -1;
    bool ordered = true;
    for (;;) {
        const auto line = client.read_line();
        ASSERT_TRUE(line);
        const auto value = json::parse(*line);
        ASSERT_TRUE(value) << *line;
        if (value->contains("dropped")) {
            // Drops may be reported in several lines, so the counts are added up.
            dropped += (*value)["dropped"].get<std::uint64_t>();
            continue;
        }
        const std::string name = (*value)["event"].get<std::string>();
        if (name == "end:") break;
        const long index = std::stol(name.substr(2));
        // Gaps are allowed, going back is not: 3 then 7 passes, 7 then 3 fails. Starting from -1
        // lets event 0 pass.
        ordered = ordered && index > last;
        last = index;
        ++received;
    }
    EXPECT_GT(dropped, 0u);
    // An event is either delivered or counted as dropped, so 300 received would need 19700
    // dropped. The closing event is in neither count, because the loop leaves before adding it.
    EXPECT_EQ(received + dropped, static_cast<std::uint64_t>(kEvents)) << received << " + " << dropped;
    EXPECT_TRUE(ordered);
}

// A client that pipelines calls and never reads: the server stops reading it
// once its owed answers reach the bound, so its sends stall instead of the
// answers piling up; once it reads, every call is answered, in order.
TEST(ControlServer, AClientThatDoesNotReadItsAnswersIsNotReadEitherUntilItDrains) {
    ControlApp app(options_with([](ControlServerOptions& o) { o.answer_queue_capacity = 8; }));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has 45 bytes, which with the terminator fits the 108 that sun_path holds on Linux.
    std::strcpy(address.sun_path, app.socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // Far more than the socket buffers hold; sent without blocking until no
    // byte has been taken for a whole second.
    constexpr int kCalls = 50000;
    int started = 0;
    std::string rest; // the part of the last line not yet taken
    bool stalled = false;
    while (started < kCalls || !rest.empty()) {
        // A call counts as started once its line is begun, not when the socket has taken it. At
        // the stall `rest` may therefore hold the tail of a counted call, which has to be sent
        // later for the number of answers to come out right.
        if (rest.empty()) rest = "{\"id\":" + std::to_string(started++) + ",\"command\":\"nope\"}\n";
        const auto sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            rest.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        pollfd writable{fd, POLLOUT, 0};
        // Zero means that a full second passed without room in the socket. When poll reports room,
        // the loop goes back and tries the same remainder again.
        if (::poll(&writable, 1, 1000) == 0) {
            stalled = true;
            break;
        }
    }
    EXPECT_TRUE(stalled) << "the server read all " << kCalls << " calls of a client that reads nothing";
    EXPECT_LT(started, kCalls);

    // Runs on its own thread because send_all blocks until the server reads again, and the server
    // does that after the loop below has drained answers. On a single thread the two would wait
    // for each other.
    std::jthread finish([fd, rest] { (void)send_all(fd, rest); });
    std::string buffer;
    int answered = 0;
    char chunk[65536];
    while (answered < started) {
        const auto got = ::recv(fd, chunk, sizeof chunk, 0);
        ASSERT_GT(got, 0) << "closed after " << answered << " of " << started << " answers";
        buffer.append(chunk, static_cast<std::size_t>(got));
        // A chunk can end in the middle of a line. Whole lines are cut off the front, and the
        // unfinished tail stays in the buffer for the next recv.
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
            // The calls are of one kind, refused by the same path, so their answers keep the order
            // of sending and the running count doubles as the expected id.
            ASSERT_EQ(buffer.substr(0, end),
                      "{\"id\":" + std::to_string(answered) + ",\"error\":\"Command nope not found\"}");
            ++answered;
        }
    }
    // Joined before the descriptor is closed, so that the sending thread cannot still be using it.
    finish.join();
    ::close(fd);
}

TEST(ControlServer, ALineOverTheCapClosesTheConnectionWithOneErrorLine) {
    constexpr std::size_t kCap = 1024;
    ControlApp app(options_with([&](ControlServerOptions& o) { o.max_line_bytes = kCap; }));
    const std::string refusal = R"({"id":null,"error":"control request line exceeds 1024 bytes"})";
    {
        // Exactly the cap is taken.
        ControlClient client = app.connect();
        std::string line = R"({"id":1,"command":"nope")";
        // The start of the line has 24 bytes, so 999 spaces and the brace bring it to 1024. JSON
        // permits the padding there, so the length alone is on trial; the newline that ends the
        // line is not part of the cap.
        line += std::string(kCap - line.size() - 1, ' ') + "}";
        ASSERT_EQ(line.size(), kCap);
        EXPECT_EQ(round_trip(client, line), R"({"id":1,"error":"Command nope not found"})");
    }
    // Both lines have 1049 bytes. The one without an end must be refused as soon as it passes the
    // cap, since waiting for its newline would let a client make the server buffer without limit.
    for (const bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "a whole line" : "a line without its end");
        ControlClient client = app.connect();
        std::string line = R"({"id":1,"command":"nope")" + std::string(kCap, ' ') + "}";
        if (ended) {
            ASSERT_TRUE(client.send_line(line));
        } else {
            ASSERT_TRUE(client.send_bytes(line));
        }
        EXPECT_EQ(client.read_line(), refusal);
        EXPECT_EQ(client.read_line(), std::nullopt);
    }
}

TEST(ControlServer, ServesAtMostItsClientsAndTakesANewOneWhenOneLeaves) {
    ControlApp app(options_with([&](ControlServerOptions& o) { o.max_clients = 2; }));
    std::optional<ControlClient> first = app.connect();
    ControlClient second = app.connect();
    // connect can succeed while the connection still waits in the kernel's queue. An answered call
    // proves that both clients hold their places before the third one arrives.
    for (ControlClient* client : {&*first, &second}) {
        EXPECT_EQ(round_trip(*client, R"({"id":1,"command":"nope"})"), R"({"id":1,"error":"Command nope not found"})");
    }
    ControlClient third = app.connect();
    // The raw string needs the delimiter x because its text contains a parenthesis followed by a
    // quote, which would end a plain one.
    EXPECT_EQ(third.read_line(), R"x({"id":null,"error":"too many control clients (at most 2)"})x");
    EXPECT_EQ(third.read_line(), std::nullopt);

    first.reset();
    // The session of the first ends on its own thread; a later client gets its place.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Until then a client is refused and closed, and sending to it may fail.
        ControlClient next = app.connect();
        if (next.send_line(R"({"id":1,"command":"nope"})")) answer = next.read_line().value_or("<closed>");
        // A refusal starts with {"id":null, so it does not match and the next round tries again
        // with a new connection.
        if (answer.starts_with(R"({"id":1,)")) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(answer, R"({"id":1,"error":"Command nope not found"})");
}

TEST(ControlSocketFile, TheSocketIsPrivateAndAListeningOneIsNeverTakenOver) {
    ControlApp app;
    struct stat info {};
    // lstat does not follow links, so the type and mode are those of the entry at the path itself.
    ASSERT_EQ(::lstat(app.socket_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto second = ControlServer::start(app.handle(), options_with([&](ControlServerOptions& o) { o.path = app.socket_path(); }));
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().in_use);
    ControlClient client = app.connect();
    // The failed start must also leave the file alone: a new connection through the same path
    // still reaches the first server.
    EXPECT_EQ(round_trip(client, R"({"id":1,"command":"nope"})"), R"({"id":1,"error":"Command nope not found"})");

    // The destructor of ControlApp stops the server again, so stop has to bear a second call.
    app.server->stop();
    EXPECT_FALSE(std::filesystem::exists(app.socket_path())) << "the socket file goes with the listener";
}

TEST(ControlSocketFile, AStaleSocketIsReplacedAndAnyOtherFileIsLeftAlone) {
    // Declared before the application, so it is destroyed after it and the folder outlives the
    // server whose socket lies in it.
    testing::TempFolder folder;
    const auto stale = folder.root / "stale.sock";
    {
        // Bound and closed without removing its file, as after a crash.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, stale.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ControlApp app(options_with([&](ControlServerOptions& o) { o.path = stale; }));
    ASSERT_TRUE(app.server);
    // ControlApp::connect uses the default path in the application's own folder, so a server on
    // another path is reached directly.
    auto client = ControlClient::connect(stale);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(round_trip(*client, R"({"id":1,"command":"nope"})"), R"({"id":1,"error":"Command nope not found"})");

    const auto regular = folder.root / "notes.txt";
    std::ofstream(regular) << "keep me";
    auto refused = ControlServer::start(app.handle(), options_with([&](ControlServerOptions& o) { o.path = regular; }));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().in_use);
    EXPECT_NE(refused.error().text.find("a file that is not a socket is in the way"), std::string::npos)
        << refused.error().text;
    // Reading the content back shows that the file was neither removed nor emptied on the way to
    // the refusal.
    std::ifstream kept(regular);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    // The name alone has 120 bytes, more than the 107 that fit in sun_path beside its terminator.
    auto too_long = ControlServer::start(app.handle(), options_with([&](ControlServerOptions& o) { o.path = folder.root / std::string(120, 'x'); }));
    ASSERT_FALSE(too_long);
    EXPECT_NE(too_long.error().text.find("is longer than 107 bytes"), std::string::npos) << too_long.error().text;
}

TEST(ControlSocketFile, TheDefaultPathIsInThePrivateRuntimeFolderElseInTheDataFolder) {
    const auto environment = [](std::optional<std::string> runtime) {
        // Captures the value by copy, because the returned lookup outlives the parameter.
        return [runtime](std::string_view name) -> std::optional<std::string> {
            return name == "XDG_RUNTIME_DIR" ? runtime : std::nullopt;
        };
    };
    const shell::FolderResult data = std::filesystem::path("/data/korvanel");
    EXPECT_EQ(default_socket_path(environment("/run/user/7"), data), "/run/user/7/korvanel/control.sock");
    EXPECT_EQ(default_socket_path(environment(std::nullopt), data), "/data/korvanel/control.sock");
    // The XDG base directory rules call for absolute paths, so a relative value is treated as if
    // the variable were not set.
    EXPECT_EQ(default_socket_path(environment("relative/run"), data), "/data/korvanel/control.sock");
    EXPECT_EQ(default_socket_path(environment(std::nullopt), std::unexpected("no data folder")).error(), "no data folder");

    testing::TempFolder folder;
    const auto runtime = folder.root / "korvanel";
    // The wide mode is set with chmod afterwards, since the umask could already narrow it here and
    // the check for narrowing would then prove nothing.
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0755);
    ASSERT_TRUE(prepare_socket_folder(runtime, true));
    struct stat info {};
    ASSERT_EQ(::stat(runtime.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "an existing runtime folder is narrowed";
    const auto nested = folder.root / "data" / "share" / "korvanel";
    ASSERT_TRUE(prepare_socket_folder(nested, false));
    // Looks at the outermost of the three new folders, so the private mode has to hold for the
    // parents created on the way and not just for the last one.
    ASSERT_EQ(::stat((folder.root / "data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "new folders are private";
}

// In a child of another user (CI runs as root): first the file modes keep it
// out; with them opened up by mistake, the peer check still closes on it.
TEST(ControlSocketFile, AConnectionFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child as the user nobody";
    ControlApp app;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, app.socket_path().c_str());
    const std::string request = "{\"id\":1,\"command\":\"nope\"}\n";

    // Exit codes of the child: 10 connect refused by the file modes, 11 closed
    // without an answer, 12 answered, 13 something else failed.
    const auto child_as_nobody = [&] {
        // The child has just the calling thread, and a lock held by another thread at the fork
        // would stay locked. It therefore works on data prepared beforehand with plain system
        // calls, and leaves through _exit so that no destructor stops the server or removes the
        // folder.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first: once the user is no longer root, changing the group would be
            // refused.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(13);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::_exit(errno == EACCES ? 10 : 13);
            }
            // The server may have closed on the peer before the request is written, so a failed
            // send counts as closed without an answer.
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) ::_exit(11);
            char byte = 0;
            const auto got = ::recv(fd, &byte, 1, 0);
            ::_exit(got == 1 ? 12 : 11);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal gives -1, which matches neither expected code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // mkdtemp creates its folder with mode 0700, so the child is stopped on the way to the socket.
    EXPECT_EQ(child_as_nobody(), 10);

    // Connecting needs search permission on the folders along the path and write permission on the
    // socket. With all three opened the connect succeeds, so the code 11 below comes from the
    // server's check of the peer.
    ASSERT_EQ(::chmod(app.folder.root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((app.folder.root / "run").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(app.socket_path().c_str(), 0666), 0);
    EXPECT_EQ(child_as_nobody(), 11);

    // The owner is still served.
    ControlClient client = app.connect();
    EXPECT_EQ(round_trip(client, R"({"id":1,"command":"nope"})"), R"({"id":1,"error":"Command nope not found"})");
}

} // namespace
} // namespace korvanel::control
