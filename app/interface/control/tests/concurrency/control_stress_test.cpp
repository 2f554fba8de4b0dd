// The control channel under load from several threads at once: clients
// calling commands of every kind while events stream, and a stop in the
// middle of it all that still answers or refuses every call it took.

#include "../control_app.hpp"

#include <gtest/gtest.h>

#include "daw/core/json_parse.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::control {
namespace {

using testing::ControlApp;

TEST(ControlStress, ClientsCallingWhileEventsStreamGetEveryAnswerUnderItsId) {
    ControlApp app;
    constexpr int kClients = 3;
    constexpr int kCalls = 150;
    std::atomic<bool> streaming{true};
    std::atomic<int> events_seen{0};

    ControlClient listener = app.connect();
    ASSERT_TRUE(listener.send_line(R"({"id":0,"subscribe":["s:"]})"));
    ASSERT_EQ(listener.read_line(), R"({"id":0,"ok":null})");
    std::jthread emitter([&] {
        while (streaming.load()) (void)app.handle().emit("s:tick", "{\"n\":1}");
    });
    std::jthread reader([&] {
        while (auto line = listener.read_line()) {
            if (line->starts_with(R"({"event":"s:tick")")) events_seen.fetch_add(1);
            if (*line == R"({"id":9,"ok":null})") break;
        }
    });

    std::vector<std::jthread> callers;
    std::atomic<int> answered{0};
    for (int c = 0; c < kClients; ++c) {
        callers.emplace_back([&, c] {
            ControlClient client = app.connect();
            const std::string commands[] = {
                R"("file_metadata","payload":{"path":"/"})", // on the loop thread
                R"("mcp_bridge_status")",                    // on the command thread
                R"("nope")",                                 // refused by the shell
            };
            // Pipelined: all sent first, the answers matched by id afterwards.
            for (int i = 0; i < kCalls; ++i) {
                const std::string id = std::to_string(c * 1000 + i);
                ASSERT_TRUE(client.send_line("{\"id\":" + id + ",\"command\":" + commands[i % 3] + "}"));
            }
            std::vector<bool> seen(kCalls, false);
            for (int i = 0; i < kCalls; ++i) {
                const auto line = client.read_line();
                ASSERT_TRUE(line);
                const auto id = std::stoi(line->substr(6));
                ASSERT_GE(id, c * 1000);
                ASSERT_LT(id, c * 1000 + kCalls);
                EXPECT_FALSE(seen[id - c * 1000]);
                seen[id - c * 1000] = true;
                answered.fetch_add(1);
            }
        });
    }
    callers.clear();
    streaming.store(false);
    emitter.join();
    ASSERT_TRUE(listener.send_line(R"({"id":9,"subscribe":[]})"));
    reader.join();
    EXPECT_EQ(answered.load(), kClients * kCalls);
    EXPECT_GT(events_seen.load(), 0);
}

// What one client of the stop test sent and saw.
struct StopSeen {
    std::vector<int> sent;     // the ids whose line the socket took
    std::map<int, int> answers; // id -> lines that answered it
    std::vector<std::string> not_json;
};

TEST(ControlStress, StoppingWhileCallsAndEventsAreInFlightEndsEveryConnection) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ControlApp app;
        std::atomic<bool> streaming{true};
        std::jthread emitter([&] {
            while (streaming.load()) (void)app.handle().emit("s:tick", "null");
        });
        constexpr int kClients = 4;
        std::vector<StopSeen> seen(kClients);
        std::vector<std::promise<void>> ended(kClients);
        std::vector<std::future<void>> ends;
        for (auto& end : ended) ends.push_back(end.get_future());
        std::vector<std::jthread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([c, &seen = seen[c], &ended = ended[c], client = app.connect()]() mutable {
                if (c % 2 == 0) (void)client.send_line(R"({"subscribe":[""]})");
                const std::string commands[] = {
                    R"("file_metadata","payload":{"path":"/"})", // on the loop thread
                    R"("mcp_bridge_status")",                    // on the command thread
                    R"("nope")",                                 // refused by the shell
                };
                for (int i = 0; i < 200; ++i) {
                    const std::string line = "{\"id\":" + std::to_string(i) + ",\"command\":" + commands[i % 3] + "}";
                    if (!client.send_line(line)) break; // the server has stopped taking requests
                    seen.sent.push_back(i);
                }
                while (auto line = client.read_line()) {
                    const auto value = daw::core::json::parse(*line);
                    if (!value || !value->is_object()) {
                        seen.not_json.push_back(*line);
                    } else if (value->contains("id")) {
                        ++seen.answers[(*value)["id"].get<int>()];
                    }
                }
                ended.set_value();
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app.server->stop();
        for (auto& end : ends) {
            EXPECT_EQ(end.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a connection did not end";
        }
        clients.clear();
        streaming.store(false);
        for (int c = 0; c < kClients; ++c) {
            SCOPED_TRACE("client " + std::to_string(c));
            EXPECT_EQ(seen[c].not_json, std::vector<std::string>{});
            std::map<int, int> each_once;
            for (const int id : seen[c].sent) each_once[id] = 1;
            // Answered (its answer, or its refusal because the server stopped), once each.
            EXPECT_EQ(seen[c].answers, each_once);
        }
    }
}

} // namespace
} // namespace korvanel::control
