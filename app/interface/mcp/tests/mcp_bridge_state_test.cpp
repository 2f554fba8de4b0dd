// The bridge's state through its six commands in the running shell: settings
// and status before and after starts and stops, the descriptor file's form,
// mode and lifetime, replies to pending and unknown requests, and the
// start-up clean-up of a stale descriptor.

#include "bridge_app.hpp"

#include "korvanel/mcp/bridge_token.hpp"
#include "korvanel/mcp/descriptor_file.hpp"

#include "daw/testing/fifo_in_place.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvanel::mcp {
namespace {

using namespace testing;

// A file that cannot be opened gives an empty string, not an error, so a caller comparing the text
// with a descriptor fails on a missing file too.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the permission bits with set-id and sticky bits and drops the file type. A failed stat
// gives 0, which can never pass for 0600 or 0700, so a missing file fails the mode checks.
unsigned mode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<unsigned>(status.st_mode & 07777) : 0u;
}

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case, y one of 8, 9, a, b.
bool is_uuid_v4(std::string_view text) {
    // The length test comes first because the two index reads need it. Index 14 opens the third
    // group (8 + 1 + 4 + 1) and holds the version; index 19 opens the fourth and holds the
    // variant.
    if (text.size() != 36 || text[14] != '4' || std::string_view("89ab").find(text[19]) == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        // The four dash positions must hold a dash and the other 32 a lower-case hex digit. Upper
        // case is refused.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Text that does not parse comes back as a JSON string quoting it, so a comparison with a
// descriptor fails and shows what was read. Such a value is no object: test that before looking up
// a key where a bad file is a possible outcome.
json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    return value ? *value : json::Value("<not json: " + text + ">");
}

TEST(McpBridgeCommands, StatusAndSettingsBeforeAnyStart) {
    BridgeApp app;
    // The raw reply text is compared, not a parsed value, so this also pins the key order and that
    // an absent descriptor is written as null instead of being left out.
    EXPECT_EQ(app.call("mcp_bridge_status").json, R"({"running":false,"descriptor":null})");
    EXPECT_EQ(app.call("mcp_get_status").json,
              R"({"settings":{"enabled":false,"writePermission":false},"listening":false,"port":null,"descriptorPath":)" +
                  json::to_compact_json(app.descriptor_path().string()) + "}");
    // Asking for status must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(app.descriptor_path()));
}

TEST(McpBridgeCommands, StartTwiceKeepsPortAndTokenAndRestoresADeletedDescriptor) {
    BridgeApp app;
    const json::Value first = app.value_of("mcp_bridge_start");
    EXPECT_EQ(first["host"], "127.0.0.1");
    EXPECT_TRUE(is_uuid_v4(first["token"].get<std::string>())) << first["token"];
    EXPECT_EQ(first["url"], "http://127.0.0.1:" + std::to_string(first["port"].get<int>()) + "/mcp");
    // The bridge runs inside the test process, so its descriptor carries the test's own pid.
    EXPECT_EQ(first["pid"], ::getpid());
    EXPECT_EQ(first["writePermission"], false);
    EXPECT_EQ(parsed(file_text(app.descriptor_path())), first);

    // Only the file goes; the bridge keeps listening. The second start has to write the file again
    // from the running bridge's state.
    fs::remove(app.descriptor_path());
    const json::Value second = app.value_of("mcp_bridge_start");
    // Equality of the whole descriptor covers port and token together: a client that read the
    // first file can go on using it after a repeated start.
    EXPECT_EQ(second, first);
    EXPECT_EQ(parsed(file_text(app.descriptor_path())), first);

    const json::Value status = app.value_of("mcp_bridge_status");
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["descriptor"], first);
    const json::Value preferences = app.value_of("mcp_get_status");
    EXPECT_EQ(preferences["listening"], true);
    EXPECT_EQ(preferences["port"], first["port"]);
    EXPECT_EQ(preferences["settings"], (json::Value{{"enabled", true}, {"writePermission", false}}));
}

TEST(McpBridgeCommands, DescriptorFileIsPrettyPrintedInKeyOrderWithoutFinalNewline) {
    BridgeApp app;
    const json::Value descriptor = app.value_of("mcp_bridge_start");
    const std::string port = std::to_string(descriptor["port"].get<int>());
    // The bytes are compared because parsing would hide what is tested here: two-space indent, key
    // order and the missing newline at the end.
    const std::string expected = "{\n  \"host\": \"127.0.0.1\",\n  \"port\": " + port + ",\n  \"token\": \"" +
                                 descriptor["token"].get<std::string>() + "\",\n  \"url\": \"http://127.0.0.1:" + port +
                                 "/mcp\",\n  \"pid\": " + std::to_string(::getpid()) +
                                 ",\n  \"writePermission\": false\n}";
    EXPECT_EQ(file_text(app.descriptor_path()), expected);
}

TEST(McpBridgeCommands, WritePermissionFollowsSetSettingsAndALaterStartTurnsItOff) {
    BridgeApp app;
    const json::Value started = app.value_of("mcp_bridge_start");
    // The bridge is already running, so this must rewrite the descriptor in place. The checks
    // below show the same port and token with only the permission changed.
    const json::Value set = app.value_of("mcp_set_settings", R"({"settings":{"enabled":true,"writePermission":true}})");
    EXPECT_EQ(set["settings"], (json::Value{{"enabled", true}, {"writePermission", true}}));
    EXPECT_EQ(set["port"], started["port"]);
    const json::Value in_file = parsed(file_text(app.descriptor_path()));
    EXPECT_EQ(in_file["writePermission"], true);
    EXPECT_EQ(in_file["token"], started["token"]);

    // A plain start carries no permission, and it must withdraw the one granted above in all three
    // places: the reply, the file and the stored settings.
    const json::Value restarted = app.value_of("mcp_bridge_start");
    EXPECT_EQ(restarted["writePermission"], false);
    EXPECT_EQ(parsed(file_text(app.descriptor_path()))["writePermission"], false);
    EXPECT_EQ(app.value_of("mcp_get_status")["settings"]["writePermission"], false);
}

TEST(McpBridgeCommands, StopRemovesTheDescriptorAndStoppingTwiceSucceeds) {
    BridgeApp app;
    const auto [port, token] = app.start();
    ASSERT_TRUE(fs::exists(app.descriptor_path()));
    EXPECT_EQ(app.call("mcp_bridge_stop").json, "null");
    EXPECT_FALSE(fs::exists(app.descriptor_path()));
    EXPECT_EQ(app.call("mcp_bridge_stop").json, "null");
    EXPECT_EQ(app.call("mcp_bridge_status").json, R"({"running":false,"descriptor":null})");
    // Nothing listens on the old port any more.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The connection goes to the loopback address the bridge used, with the port taken before the
    // stop. connect returns 0 only on success, so any other value means nobody accepted.
    EXPECT_NE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    // Disabled on a stopped bridge: the write permission is recorded anyway.
    const json::Value status = app.value_of("mcp_set_settings", R"({"settings":{"enabled":false,"writePermission":true}})");
    EXPECT_EQ(status["settings"], (json::Value{{"enabled", false}, {"writePermission", true}}));
    EXPECT_EQ(status["listening"], false);
    EXPECT_TRUE(status["port"].is_null());
}

TEST(McpBridgeCommands, ArgumentErrorsAndRepliesThatFindNoPendingRequest) {
    BridgeApp app;
    struct Case {
        const char* command;
        const char* payload;
        // A part of the expected error, searched for in the rejection's JSON text, so the wording
        // around it may change.
        const char* rejection_part;
    };
    const Case cases[] = {
        {"mcp_bridge_reply", R"({"reply":{"requestId":"never-forwarded","response":1}})",
         "mcp bridge request is not pending"},
        {"mcp_bridge_reply", R"({"reply":{"requestId":"x"}})", "missing field `response`"},
        {"mcp_set_settings", R"({"settings":{"enabled":true}})", "missing field `writePermission`"},
        {"mcp_set_settings", R"({})", "missing required key settings"},
    };
    for (const Case& c : cases) {
        const auto outcome = app.call(c.command, c.payload);
        EXPECT_FALSE(outcome.resolved) << c.command << " " << c.payload;
        EXPECT_NE(outcome.json.find(c.rejection_part), std::string::npos) << outcome.json;
    }
    // One of the refused calls asked for enabled true but lacked a field. The setting is still
    // false, so a refused call stores nothing, not even the fields it could read.
    EXPECT_EQ(app.value_of("mcp_get_status")["settings"]["enabled"], false);
}

TEST(McpBridgeCommands, ASecondReplyReplacesTheFirstWhileTheRequestWaits) {
    McpBridgeState bridge(fast_timings());
    // The request is registered by hand, without the shell or an HTTP client, so that the test
    // alone decides when replies arrive and when the wait begins.
    ASSERT_TRUE(bridge.pending()->try_insert("waiting", kMaxHeldRequests));
    ASSERT_TRUE(bridge.reply({"waiting", "first"}));
    ASSERT_TRUE(bridge.reply({"waiting", "second"}));
    const std::atomic<bool> stop{false};
    // Both replies are in before the wait starts, so it can end at once; the one-second deadline
    // only bounds a failure. The stop flag stays false, which leaves an answer or the deadline as
    // the ways to end.
    auto waited = bridge.pending()->wait("waiting", stop, std::chrono::steady_clock::now() + 1s, 20ms);
    EXPECT_EQ(waited.end, PendingReplies::WaitEnd::answered);
    EXPECT_EQ(waited.answer, "second");
    // The finished wait has taken the request off the table, so a reply with the same id is now
    // refused like one that was never forwarded.
    EXPECT_EQ(bridge.reply({"waiting", "third"}).error(), "mcp bridge request is not pending");
}

TEST(McpBridgeCommands, ReplyAfterTheTimeOutIsNotPending) {
    // The responder returns no answer, so the forwarded request stays pending until the bridge
    // gives up on it.
    BridgeApp app(fast_timings(), [](const SeenRequest&) { return std::nullopt; });
    const auto [port, token] = app.start();
    const HttpAnswer answer = exchange(port, {post(port, token_header(token), R"({"jsonrpc":"2.0","id":"a"})")});
    EXPECT_EQ(answer.json()["error"]["data"]["code"], "renderer_timeout");
    // An assertion that ends the test, because the first element is read right after it. The late
    // reply needs the very id the bridge forwarded.
    ASSERT_EQ(app.seen().size(), 1u);
    const auto late = app.call("mcp_bridge_reply",
                               R"({"reply":{"requestId":")" + app.seen()[0].request_id + R"(","response":{}}})");
    EXPECT_EQ(late.json, R"("mcp bridge request is not pending")");
    // The time-out itself must remove the entry; otherwise abandoned requests would go on counting
    // among the pending ones.
    EXPECT_EQ(app.bridge().pending()->size(), 0u);
}

TEST(McpBridgeCommands, FailedStartLeavesNoListenerAndReportsEnabledButNotListening) {
    struct Case {
        const char* name;
        // Runs after the app is built and before the start, and damages the data folder so that
        // the start fails at a particular step.
        std::function<void(const fs::path& data_dir)> spoil;
        const char* error_prefix;
    };
    const Case cases[] = {
        {"data folder is a file", [](const fs::path& dir) { std::ofstream(dir) << "x"; }, "create app data dir: "},
        {"data folder not writable",
         [](const fs::path& dir) {
             // The folder must exist before its mode is changed. Mode 0500 lets the owner list and
             // enter it but create nothing, so making the folder succeeds and writing the
             // descriptor fails.
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0500);
         },
         "write mcp descriptor: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeApp app;
        c.spoil(app.data_dir());
        // The outcome is only stored here and the mode put back before any check, so neither a
        // failed check nor the skip for root leaves the folder unwritable.
        const auto outcome = app.call("mcp_bridge_start");
        ::chmod(app.data_dir().c_str(), 0700);
        if (::geteuid() == 0 && std::string_view(c.name) == "data folder not writable") continue; // root writes anyway
        EXPECT_FALSE(outcome.resolved);
        // rfind with position 0 can match only at the start, so this tests a prefix. The error is
        // a JSON string, hence the opening quote before it.
        EXPECT_EQ(outcome.json.rfind(std::string("\"") + c.error_prefix, 0), 0u) << outcome.json;
        const json::Value status = app.value_of("mcp_get_status");
        // The wish to run is recorded although the start failed; listening is what tells whether
        // the bridge really runs.
        EXPECT_EQ(status["settings"]["enabled"], true);
        EXPECT_EQ(status["listening"], false);
        EXPECT_EQ(app.call("mcp_bridge_status").json, R"({"running":false,"descriptor":null})");
    }
}

TEST(McpBridgeDescriptor, ModeIs0600AfterStartRefreshAndOverAWorldReadableFile) {
    // The mask belongs to the whole process, so it is put back at the end. With 0022 a plainly
    // created file gets 0644 and a folder 0755, so the modes found below cannot come from a strict
    // mask of the test's surroundings.
    const mode_t old_mask = ::umask(0022);
    {
        BridgeApp app;
        fs::create_directories(app.data_dir());
        // Opening an existing file for writing keeps its mode. A start that merely wrote into this
        // 0644 file would leave the token readable by everyone.
        std::ofstream(app.descriptor_path()) << "{}";
        ::chmod(app.descriptor_path().c_str(), 0644);
        (void)app.start();
        EXPECT_EQ(mode_of(app.descriptor_path()), 0600u);
        (void)app.value_of("mcp_set_settings", R"({"settings":{"enabled":true,"writePermission":true}})");
        EXPECT_EQ(mode_of(app.descriptor_path()), 0600u);
    }
    {
        BridgeApp app;
        (void)app.start();
        // Here the folder does not come from the test, unlike in the block above, so its mode is
        // the bridge's own choice.
        EXPECT_EQ(mode_of(app.data_dir()), 0700u) << "the folder the bridge creates";
        EXPECT_EQ(mode_of(app.descriptor_path()), 0600u);
    }
    ::umask(old_mask);
}

TEST(McpBridgeDescriptor, AReaderNeverSeesAPartialFileAcrossRefreshes) {
    BridgeApp app;
    const json::Value descriptor = app.value_of("mcp_bridge_start");
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};
    std::jthread reader([&] {
        while (!done.load()) {
            const std::string text = file_text(app.descriptor_path());
            const json::Value value = parsed(text);
            // The object test must come first, since looking up a key in a string value is not
            // allowed. A missing file counts as bad too: it reads as empty text, which does not
            // parse.
            if (!value.is_object() || value["token"] != descriptor["token"]) ++bad;
            ++reads;
        }
    });
    // The permission alternates, true for even and false for odd rounds, so the descriptor's
    // content differs from one refresh to the next while its token must stay the same.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(app.bridge().start_inner({[](std::string_view, std::string_view) {
                                                  return std::expected<std::size_t, std::string>{1};
                                              },
                                              {}},
                                             app.data_dir(), i % 2 == 0));
    }
    // The flag ends the reader's loop, and the join comes before the counters are checked, so no
    // read is still under way then.
    done = true;
    reader.join();
    // Without at least one read the zero below would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

// A child that lives until its stdin closes, or one that has ended and been reaped.
pid_t live_child(int& keep_open) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    // The child's read ends when no write end of the pipe is open any more. It therefore closes
    // its own copy first; otherwise it would wait for itself forever.
    if (pid == 0) {
        ::close(pipe_fds[1]);
        char byte;
        (void)!::read(pipe_fds[0], &byte, 1);
        ::_exit(0);
    }
    ::close(pipe_fds[0]);
    // The caller owns this descriptor: closing it ends the child, which must then be waited for.
    keep_open = pipe_fds[1];
    return pid;
}

pid_t ended_child() {
    const pid_t pid = ::fork();
    // _exit leaves at once, without running the exit handlers or flushing the buffers copied from
    // the test process.
    if (pid == 0) ::_exit(0);
    // Waiting matters: a child that has ended but is not reaped still occupies its pid and could
    // be taken for a running process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// The holder of the data folder removes whatever descriptor it finds (a line
// names a process that still runs, which cannot be a bridge of this folder);
// an instance that could not take the lock keeps a running process's file and
// writes none of its own, and says both.
TEST(McpBridgeDescriptor, StartUpCleanUpRemovesWhatNoRunningBridgeOwns) {
    int keep_open = -1;
    const pid_t live = live_child(keep_open);
    const pid_t ended = ended_child();
    struct Case {
        const char* name;
        std::string content; // empty: no file
        DataFolderHold hold;
        // Whether the file is still there afterwards. Ownership is expected to be the exact
        // opposite.
        bool survives;
        std::string line;
    };
    // Only the pid varies between these descriptors, so differences in outcome come from the
    // process named and the hold on the folder.
    const auto descriptor_of = [](pid_t pid) {
        return descriptor_text({"127.0.0.1", 4242, "00000000-0000-4000-8000-000000000000",
                                "http://127.0.0.1:4242/mcp", static_cast<std::uint32_t>(pid), false});
    };
    const std::string live_pid = std::to_string(live);
    std::vector<Case> cases;
    // These five cases end alike whether the folder is held or not, and without a message. Only a
    // descriptor of a live foreign process, added below, depends on the hold; that makes 2 x 5 + 2
    // = 12 cases.
    for (const DataFolderHold hold : {DataFolderHold::held, DataFolderHold::unknown}) {
        cases.push_back({"no file", "", hold, false, ""});
        cases.push_back({"not json", "{\"host\": ", hold, false, ""});
        cases.push_back({"no pid", R"({"host":"127.0.0.1"})", hold, false, ""});
        cases.push_back({"process ended", descriptor_of(ended), hold, false, ""});
        // The pid is that of a running process, yet it is the caller itself, so the file must be a
        // leftover and goes even when the hold is unknown.
        cases.push_back({"this process (a reused pid)", descriptor_of(::getpid()), hold, false, ""});
    }
    cases.push_back({"live process, folder held", descriptor_of(live), DataFolderHold::held, false,
                     "[mcp_bridge] descriptor of process " + live_pid + " removed: this instance holds the data folder\n"});
    cases.push_back({"live process, hold unknown", descriptor_of(live), DataFolderHold::unknown, true,
                     "[mcp_bridge] descriptor of running process " + live_pid +
                         " left in place; this bridge writes no descriptor\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.hold == DataFolderHold::held ? " (held)" : " (unknown)"));
        daw::testing::TemporaryFolder folder("korvanel-mcp-stale");
        const fs::path path = folder.path() / "mcp-bridge.json";
        if (!c.content.empty()) std::ofstream(path) << c.content;
        ::testing::internal::CaptureStderr();
        const auto owned = cleanup_stale_descriptor(folder.path(), c.hold);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(owned) << owned.error();
        // With no file, survives is false and ownership true: this instance may write its
        // descriptor. Only the live process with an unknown hold gives false.
        EXPECT_EQ(*owned, !c.survives) << "this instance owns the descriptor";
        EXPECT_EQ(fs::exists(path), c.survives);
        // The whole output is compared, so an empty line demands that the clean-up stays silent.
        EXPECT_EQ(printed, c.line);
    }
    ::close(keep_open);
    ::waitpid(live, nullptr, 0);
}

// Start-up reads the descriptor on the main thread: a FIFO in its place must
// not hold start-up, and, being no descriptor, it is removed.
TEST(McpBridgeDescriptor, StartUpCleanUpNeverWaitsForAFifoInPlaceOfTheFile) {
    daw::testing::TemporaryFolder folder("korvanel-mcp-fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and none comes here.
    const daw::testing::FifoInPlace fifo(folder.path() / "mcp-bridge.json");
    std::expected<bool, std::string> cleaned;
    EXPECT_TRUE(fifo.ends_promptly([&] { cleaned = cleanup_stale_descriptor(folder.path(), DataFolderHold::held); }));
    // Tests that the clean-up returned a value and not an error; the bool inside is not looked at.
    EXPECT_TRUE(cleaned) << cleaned.error();
    // symlink_status examines the entry itself without opening it or following a link, so the
    // check cannot block either.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fifo.path())));
}

TEST(McpBridgeDescriptor, StopLeavesADescriptorAnotherProcessWroteMeanwhile) {
    int keep_open = -1;
    // The child must stay alive through the stop, since the pid in the file has to name a running
    // process other than this one.
    const pid_t live = live_child(keep_open);
    BridgeApp app;
    (void)app.start();
    const std::string other = descriptor_text({"127.0.0.1", 4242, "00000000-0000-4000-8000-000000000000",
                                               "http://127.0.0.1:4242/mcp", static_cast<std::uint32_t>(live), false});
    // Overwrites the bridge's own file behind its back, so the stop meets a descriptor whose pid
    // is not its own.
    std::ofstream(app.descriptor_path(), std::ios::trunc) << other;
    ::testing::internal::CaptureStderr();
    (void)app.call("mcp_bridge_stop");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[mcp_bridge] descriptor of running process " + std::to_string(live) + " left in place\n");
    EXPECT_EQ(file_text(app.descriptor_path()), other);
    ::close(keep_open);
    ::waitpid(live, nullptr, 0);
}

TEST(McpBridgeToken, IsAVersion4UuidNewEachTimeAndComparedExactly) {
    const auto a = make_bridge_token();
    const auto b = make_bridge_token();
    // Ends the test if either token could not be made, because both are dereferenced from here on.
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->size(), 36u);
    struct Case {
        std::string given;
        bool matches;
    };
    // The wrong tokens are empty, one character short, one too long, or changed at the first or
    // last place. X is no hex digit, so the changed ones can never equal the token by chance.
    const Case cases[] = {
        {*a, true},          {"", false}, {a->substr(0, 35), false}, {*a + "0", false},
        {"X" + a->substr(1), false},      {a->substr(0, 35) + "X", false},
    };
    for (const Case& c : cases) EXPECT_EQ(token_matches(c.given, *a), c.matches) << c.given;
    EXPECT_TRUE(is_uuid_v4(*a)) << *a;
    // Two empty strings are equal and still do not match, so an empty token never admits a request
    // that brings none.
    EXPECT_FALSE(token_matches("", ""));
}

} // namespace
} // namespace korvanel::mcp
