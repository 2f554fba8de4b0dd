// The real `korvanel` driven through its MCP bridge by the official MCP SDK's
// Streamable HTTP client under Node.js (mcp-sdk-client/, installed there by
// `npm ci`), with a small user interface on the control socket that answers
// "mcp:request" through "mcp_bridge_reply". Skips with a message when no
// working node or no installed SDK is found.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "korvanel/control/control_client.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using testing::Finished;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::with_executable;

namespace json = daw::core::json;
namespace fs = std::filesystem;

const fs::path kClientFolder = fs::path(KORVANEL_SOURCE_DIR) / "app/bootstrap/app/tests/mcp-sdk-client";

// The first of `node` and `nodejs` on PATH that runs and is version 18 or later.
std::optional<fs::path> working_node() {
    const char* path = std::getenv("PATH");
    // With no PATH the stream is empty and the loop body never runs, so the string built from
    // `path` further down is never made from null.
    std::stringstream folders(path == nullptr ? "" : path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        for (const char* name : {"node", "nodejs"}) {
            const fs::path candidate = fs::path(folder) / name;
            // An empty PATH entry would turn the candidate into a bare name relative to the
            // working directory, so it is skipped.
            if (folder.empty() || ::access(candidate.c_str(), X_OK) != 0) continue;
            SpawnedProcess probe({candidate.string(), "--version"}, {"PATH=" + std::string(path)});
            const Finished version = probe.wait();
            // For "v18.19.0" the parse starts after the "v" and stops at the first dot, giving 18.
            // An older or failing node does not end the search; the next name or folder is tried.
            if (version.exited_with(0) && version.out.starts_with("v") && std::atoi(version.out.c_str() + 1) >= 18) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

// The user interface on the control socket: one connection follows
// "mcp:request", the other sends the replies. The tool "hold" is answered
// only once `release` has been called.
class UserInterfaceStandIn {
public:
    explicit UserInterfaceStandIn(const fs::path& socket)
        : events_(connect(socket)), replies_(connect(socket)) {
        // The subscription is acknowledged here, before the reader thread exists. From then on
        // only that thread reads `events_`, and it never has to tell this acknowledgement from an
        // event.
        EXPECT_TRUE(events_.send_line(R"({"id":0,"subscribe":["mcp:request"]})"));
        EXPECT_EQ(events_.read_line(), R"({"id":0,"ok":null})");
        reader_ = std::jthread([this] { answer_requests(); });
    }
    // The reader leaves its loop only when `read_line` yields nothing; it does not look at the
    // jthread's stop request. Ending the sending side comes first because the join follows as the
    // members are destroyed.
    ~UserInterfaceStandIn() { events_.finish_sending(); }

    void release() {
        std::vector<std::pair<std::string, json::Value>> held;
        {
            // Setting the flag and taking the list under one lock means a "hold" call is either in
            // the list already or sees `released_` and is answered directly; none falls between.
            // The replies go out after unlocking, so the reader is not blocked during their round
            // trips.
            const std::scoped_lock lock(mutex_);
            released_ = true;
            held.swap(held_);
        }
        for (const auto& [request_id, id] : held) reply(request_id, result(id, tool_text("let go")));
    }
    [[nodiscard]] std::vector<std::string> methods() const {
        const std::scoped_lock lock(mutex_);
        return methods_;
    }

private:
    static control::ControlClient connect(const fs::path& socket) {
        auto client = control::ControlClient::connect(socket);
        if (!client) ADD_FAILURE() << client.error();
        return std::move(*client);
    }
    static json::Value result(const json::Value& id, json::Value value) {
        return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
    }
    static json::Value tool_text(const std::string& text) {
        return {{"content", json::Value::array({{{"type", "text"}, {"text", text}}})}};
    }

    void reply(const std::string& request_id, const json::Value& response) {
        const json::Value line{{"id", 1},
                               {"command", "mcp_bridge_reply"},
                               {"payload", {{"reply", {{"requestId", request_id}, {"response", response}}}}}};
        // Both the reader and the thread calling `release` come here. Each command carries id 1,
        // so acknowledgements can't be matched by id; the lock spans sending and reading to keep
        // each pair together.
        const std::scoped_lock lock(reply_mutex_);
        EXPECT_TRUE(replies_.send_line(json::to_compact_json(line)));
        EXPECT_EQ(replies_.read_line(), R"({"id":1,"ok":null})");
    }

    // The answer to one forwarded message; none for a notification or a held call.
    std::optional<json::Value> answer(const std::string& request_id, const json::Value& request) {
        const std::string method = request.value("method", "");
        const json::Value id = request.contains("id") ? request["id"] : json::Value();
        {
            // Recorded before any branch, so notifications and held calls count too. The scope
            // must close here: the "hold" branch locks the same non-recursive mutex again.
            const std::scoped_lock lock(mutex_);
            methods_.push_back(method);
        }
        if (!request.contains("id")) return std::nullopt;
        if (method == "initialize") {
            // The client's own protocol version is handed back, so the handshake does not depend
            // on which version the installed SDK asks for.
            return result(id, {{"protocolVersion", request["params"]["protocolVersion"]},
                               {"capabilities", {{"tools", json::Value::object()}}},
                               {"serverInfo", {{"name", "korvanel-ui-stand-in"}, {"version", "1"}}}});
        }
        if (method == "tools/list") {
            const json::Value schema{{"type", "object"}};
            return result(id, {{"tools", json::Value::array({{{"name", "echo"}, {"inputSchema", schema}},
                                                             {{"name", "hold"}, {"inputSchema", schema}}})}});
        }
        if (method == "ping") return result(id, json::Value::object());
        if (method == "tools/call" && request["params"]["name"] == "echo") {
            return result(id, tool_text(request["params"]["arguments"]["text"].get<std::string>()));
        }
        if (method == "tools/call" && request["params"]["name"] == "hold") {
            const std::scoped_lock lock(mutex_);
            if (!released_) {
                held_.emplace_back(request_id, id);
                return std::nullopt;
            }
            return result(id, tool_text("let go"));
        }
        // JSON-RPC's "method not found"; a "tools/call" naming an unknown tool also ends here.
        return json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "no such method"}}}};
    }

    void answer_requests() {
        while (auto line = events_.read_line()) {
            const auto event = json::parse(*line);
            if (!event || !event->is_object() || !event->contains("event")) continue;
            const json::Value& payload = (*event)["payload"];
            // This id ties the reply to the bridge's pending request and is separate from the
            // JSON-RPC id inside the message, which is echoed in the response.
            const std::string request_id = payload["requestId"].get<std::string>();
            if (auto response = answer(request_id, payload["request"])) reply(request_id, *response);
        }
    }

    control::ControlClient events_;
    control::ControlClient replies_;
    std::mutex reply_mutex_;
    // Guards `methods_`, `held_` and `released_`, shared by the reader and the test thread.
    mutable std::mutex mutex_;
    std::vector<std::string> methods_;
    std::vector<std::pair<std::string, json::Value>> held_;
    bool released_ = false;
    // Declared last so it is destroyed, and thus joined, first, while the connections and mutexes
    // it uses still exist.
    std::jthread reader_;
};

TEST(McpSdkClient, TheOfficialStreamableHttpClientWorksAgainstTheBridge) {
    const auto node = working_node();
    if (!node) GTEST_SKIP() << "no working node (Node.js 18 or later) on PATH; scripts/install-deps.sh installs it";
    if (!fs::exists(kClientFolder / "node_modules/@modelcontextprotocol/sdk/package.json")) {
        GTEST_SKIP() << "the MCP SDK is not installed: run `npm ci` in " << kClientFolder.string();
    }
    Sandbox sandbox(true);
    SpawnedProcess korvanel(with_executable({}), sandbox.environment());
    ASSERT_TRUE(korvanel.read_until(testing::kReady)) << korvanel.out_so_far() << korvanel.err_so_far();
    const auto descriptor = json::parse(testing::read_file(sandbox.data_dir() / "mcp-bridge.json"));
    ASSERT_TRUE(descriptor && descriptor->is_object());
    // Subscribed before the client starts, so its "initialize" finds someone to answer.
    UserInterfaceStandIn user_interface(sandbox.socket_path());

    SpawnedProcess client({node->string(), (kClientFolder / "sdk_session.mjs").string(),
                           (*descriptor)["url"].get<std::string>(), (*descriptor)["token"].get<std::string>()},
                          sandbox.environment());
    EXPECT_TRUE(client.read_until("session ok\n")) << client.out_so_far() << client.err_so_far();
    // Once eight of the forty are refused, the held ones are answered.
    EXPECT_TRUE(client.read_until("refused 8\n")) << client.out_so_far() << client.err_so_far();
    // Releasing earlier would free places among the 32 and let some of the remaining eight
    // through.
    user_interface.release();
    const Finished finished = client.wait();
    ASSERT_TRUE(finished.exited_with(0)) << finished.status << "\n" << finished.out << finished.err;

    const std::size_t done_at = finished.out.rfind("done ");
    ASSERT_NE(done_at, std::string::npos) << finished.out;
    // The 5 skips "done " itself; what follows the last such mark must be a single JSON object.
    const auto seen = json::parse(std::string_view(finished.out).substr(done_at + 5));
    ASSERT_TRUE(seen && seen->is_object()) << finished.out;
    // The body over 1 MiB: the client reads the bridge's answer, not a reset.
    EXPECT_EQ((*seen)["oversized"]["code"], 400) << seen->dump();
    EXPECT_NE((*seen)["oversized"]["message"].get<std::string>().find("body_too_large"), std::string::npos);
    EXPECT_EQ((*seen)["answered"], 32);
    ASSERT_EQ((*seen)["refusals"].size(), 8u) << seen->dump();
    for (const auto& refusal : (*seen)["refusals"]) {
        EXPECT_EQ(refusal["code"], 503) << refusal.dump();
        EXPECT_NE(refusal["message"].get<std::string>().find("busy"), std::string::npos) << refusal.dump();
    }
    // The error callback fires for the nine refused requests alone: never on
    // connect, for the event stream's GET, or for a reset.
    ASSERT_EQ((*seen)["errors"].size(), 9u) << seen->dump();
    for (const auto& error : (*seen)["errors"]) {
        EXPECT_TRUE(error["code"] == 400 || error["code"] == 503) << error.dump();
    }

    const auto methods = user_interface.methods();
    // Guards the `begin() + 5` below. Only the first five are compared in order; the later calls
    // are just counted.
    ASSERT_GE(methods.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 5),
              (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list", "tools/call", "ping"}));
    // The eight refused calls must not appear here, since the bridge turns them away without
    // forwarding them: 1 + 32, not 1 + 40.
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "tools/call"), 33) << "the echo and the 32 held calls";

    ::kill(korvanel.pid(), SIGTERM);
    EXPECT_TRUE(korvanel.wait().exited_with(0));
}

} // namespace
} // namespace korvanel::bootstrap
