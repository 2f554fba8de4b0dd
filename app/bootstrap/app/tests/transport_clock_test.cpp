// The audio engine's clock and the transport agree, in the running
// application over a fake output whose callbacks run on their own thread: a
// stop leaves both at the marker, a seek without a project keeps the clock
// where it can still count, and what is set while stopped is published.

#include "running_application.hpp"

#include "korvanel/shell/event_recorder.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using testing::RunningApplication;
namespace json = daw::core::json;

class TransportClock : public ::testing::Test {
protected:
    json::Value call(const std::string& name, const std::string& payload = "{}") {
        std::promise<shell::CommandOutcome> answer;
        running_.handle().invoke(name, shell::JsonPayload{payload},
                                 [&](shell::CommandOutcome outcome) { answer.set_value(std::move(outcome)); });
        const shell::CommandOutcome outcome = answer.get_future().get();
        EXPECT_TRUE(outcome.resolved) << name << ": " << outcome.json;
        return json::parse(outcome.json).value_or(json::Value());
    }
    std::uint64_t clock_position() { return call("audio_clock_state")["positionSamples"].get<std::uint64_t>(); }
    // Whether `holds` comes true within a few seconds (the worker cycles every 16 ms).
    static bool eventually(const std::function<bool()>& holds) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!holds()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    RunningApplication running_;
};

// The clock once kept counting from where playback ended, and a second stop
// at the marker read 260608 while the transport said 0.
TEST_F(TransportClock, AStopLeavesTheClockAtTheMarkerAsTheTransport) {
    const json::Value envelope = call("default_project");
    EXPECT_TRUE(call("transport_set_project", R"({"project":)" + envelope["project"].dump() + "}").is_null());
    EXPECT_TRUE(call("transport_seek", R"({"beats":2})").is_null());
    ASSERT_TRUE(eventually([&] { return clock_position() == 48'000; })) << clock_position();
    EXPECT_TRUE(call("transport_play").is_null());
    ASSERT_TRUE(eventually([&] { return clock_position() > 60'000; })) << "the clock does not run";
    EXPECT_TRUE(call("transport_stop").is_null());
    // The answer came once the audio thread had taken the stop; the move to
    // the marker (two beats at 120 bpm: one second) may follow a cycle later.
    EXPECT_EQ(call("audio_clock_state")["status"], "stopped");
    json::Value clock;
    EXPECT_TRUE(eventually([&] {
        clock = call("audio_clock_state");
        return clock["status"] == "stopped" && clock["positionSamples"] == 48'000;
    })) << clock.dump();
    const json::Value snapshot = call("transport_initial_snapshot");
    EXPECT_EQ(snapshot["status"], "stopped");
    EXPECT_EQ(snapshot["positionBeats"].get<double>(), 2.0);
}

// With no project the transport has no end; a seek far past every sample left
// the clock on its last one, from which it wrapped round to 0 once it played.
TEST_F(TransportClock, ASeekWithoutAProjectKeepsTheClockWhereItCanCount) {
    constexpr std::uint64_t kLatest = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(call("transport_seek", R"({"beats":1e300})").is_null());
    ASSERT_TRUE(eventually([&] { return clock_position() > kLatest / 2; })) << clock_position();
    const std::uint64_t sought = clock_position();
    EXPECT_LE(sought, kLatest);
    EXPECT_TRUE(call("transport_play").is_null());
    EXPECT_TRUE(eventually([&] { return clock_position() > sought + 4096; })) << clock_position();
    EXPECT_GT(clock_position(), sought) << "the clock wrapped";
    EXPECT_TRUE(call("transport_stop").is_null());
}

// A tempo or loop set while stopped stayed out of the snapshot until the next
// seek or play: a script that set a tempo read the old one back.
TEST_F(TransportClock, ATempoOrLoopSetWhileStoppedIsInTheNextSnapshotAndItsEvent) {
    shell::EventRecorder events(running_.handle().events());
    const json::Value envelope = call("default_project");
    EXPECT_TRUE(call("transport_set_project", R"({"project":)" + envelope["project"].dump() + "}").is_null());
    struct Case {
        const char* name;
        const char* payload;
        const char* key;
        json::Value value;
    };
    const std::vector<Case> cases = {
        {"transport_set_bpm", R"({"bpm":90})", "bpm", 90.0},
        {"transport_set_loop", R"({"enabled":true,"start":4,"end":8})", "loopStart", 4.0},
        {"transport_dispatch", R"({"cmd":{"type":"setBpm","bpm":75}})", "bpm", 75.0},
        {"transport_dispatch", R"({"cmd":{"type":"setLoopRange","enabled":false,"start":2,"end":6}})", "loopEnabled",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.payload);
        // Whatever an earlier change published has been published.
        json::Value before;
        ASSERT_TRUE(eventually([&] {
            before = call("transport_initial_snapshot");
            return before["snapshotRevision"].get<std::uint64_t>() > 0 &&
                   !events.wait_for("transport:snapshot-changed", 50ms);
        }));
        ASSERT_NE(before[c.key], c.value);
        EXPECT_TRUE(call(c.name, c.payload).is_null());
        const auto changed = events.wait_for(
            "transport:snapshot-changed",
            [&](std::string_view payload) { return json::parse(payload).value_or(json::Value())[c.key] == c.value; },
            5s);
        ASSERT_TRUE(changed.has_value()) << "no snapshot carries the change";
        const json::Value after = call("transport_initial_snapshot");
        EXPECT_EQ(after["status"], "stopped");
        EXPECT_EQ(after[c.key], c.value) << after.dump();
        EXPECT_GT(after["snapshotRevision"].get<std::uint64_t>(), before["snapshotRevision"].get<std::uint64_t>());
    }
}

} // namespace
} // namespace korvanel::bootstrap
