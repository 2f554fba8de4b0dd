// Calls from several threads at once, of every kind, while the application
// runs and while it quits: each call is answered exactly once, the
// synchronous calls of one caller run in the order it sent them, and so do
// its plug-in operations: those of one track one at a time, those that span
// every track alone.

#include "../dispatcher_app.hpp"

#include "korvanel/ui/command_context.hpp"
#include "korvanel/ui/plugin_operation_scopes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::ui {
namespace {

// Guards the maps, counters and flag that the handlers below write from several threads. The test
// reads them without it, but only after the block that holds the application has ended.
std::mutex seen_mutex;
std::map<int, std::vector<int>> seen_by_caller;

// The answer is n itself, which send_all compares with the number it sent. Recording under the
// lock keeps the list in the order in which the handler ran.
void note(CommandContext& call) {
    call.take(args::required<int>("caller"), args::required<int>("n")).answer([](int caller, int n) {
        const std::lock_guard lock(seen_mutex);
        seen_by_caller[caller].push_back(n);
        return n;
    });
}
// The synchronous and the asynchronous lane command share one list per caller, so the order is
// checked across both: a caller's list should read 3, 4, 10, 11, 17, 18 and so on. The track list
// below works alike, starting 5, 6, 12, 13.
std::map<int, std::vector<int>> seen_on_lane_by_caller;
std::map<int, std::vector<int>> seen_on_track_by_caller;
int on_lane = 0;                      // operations spanning every track, running
std::map<std::string, int> on_track;  // operations of each track, running
int on_tracks = 0;                    // operations of any track, running
int most_on_tracks = 0;
// Sticky: either handler can set it and neither clears it, so a single overlap during the run is
// still visible at the end.
bool lane_overlapped = false;

// Raises the count in one locked section and lowers it in another. Between them the lock is free,
// so an operation that wrongly runs at the same time can enter and find the count raised. One lock
// held throughout would hide the overlap.
void note_on_lane(CommandContext& call) {
    call.take(args::required<int>("caller"), args::required<int>("n")).answer([](int caller, int n) {
        {
            const std::lock_guard lock(seen_mutex);
            // The increment stands on the left of the ||, so it happens on each call, even when
            // the flag is already set. That keeps it paired with the decrement below.
            lane_overlapped |= ++on_lane > 1 || on_tracks > 0;
            seen_on_lane_by_caller[caller].push_back(n);
        }
        // Offers other threads a chance to run while this operation still counts as running.
        std::this_thread::yield();
        const std::lock_guard lock(seen_mutex);
        --on_lane;
        return n;
    });
}
// Same two-step counting as note_on_lane, but per track. Operations of different tracks may
// overlap; a second one on the same track, or one beside an operation spanning every track, sets
// the flag.
void note_on_track(CommandContext& call) {
    call.take(args::required<int>("caller"), args::required<int>("n"), args::required<std::string>("trackId"))
        .answer([](int caller, int n, const std::string& track) {
            {
                const std::lock_guard lock(seen_mutex);
                // A track seen for the first time starts at zero in the map, so its first
                // operation counts as 1 and is no overlap.
                lane_overlapped |= ++on_track[track] > 1 || on_lane > 0;
                most_on_tracks = std::max(most_on_tracks, ++on_tracks);
                seen_on_track_by_caller[caller].push_back(n);
            }
            std::this_thread::yield();
            const std::lock_guard lock(seen_mutex);
            --on_track[track];
            --on_tracks;
            return n;
        });
}
void echo(CommandContext& call) {
    call.take(args::required<int>("n")).answer([](int n) { return n; });
}

// The lane and track commands each come as Sync and as Async with the same placement, so both ways
// onto the plug-in lane are tried. The track routes also name track_operation_scope; the lane
// routes name no scope and are expected to run alone.
const std::vector<CommandRoute> routes = {
    {"test_note", CommandKind::Sync, CommandFamily::Dispatcher, &note},
    {"test_echo_async", CommandKind::Async, CommandFamily::Dispatcher, &echo},
    {"test_echo_loop", CommandKind::Dispatcher, CommandFamily::Dispatcher, &echo},
    {"test_lane_sync", CommandKind::Sync, CommandFamily::PluginInstance, &note_on_lane, shell::AtExit::Cancel,
     Placement::PluginOperations},
    {"test_lane_async", CommandKind::Async, CommandFamily::PluginRuntime, &note_on_lane, shell::AtExit::Cancel,
     Placement::PluginOperations},
    {"test_track_sync", CommandKind::Sync, CommandFamily::PluginInstance, &note_on_track, shell::AtExit::Cancel,
     Placement::PluginOperations, &track_operation_scope},
    {"test_track_async", CommandKind::Async, CommandFamily::PluginRuntime, &note_on_track, shell::AtExit::Cancel,
     Placement::PluginOperations, &track_operation_scope},
};
// Has to match both the routes above and the names in send_all. Call counts are multiples of it,
// so each command is sent equally often.
constexpr int kRouteCount = 7;

// Atomic because answers arrive on several threads at once.
struct Tally {
    std::atomic<int> answers{0};
    std::atomic<int> wrong{0};
};

// Sends without waiting for answers. The callbacks hold a reference to the tally, so it must
// outlive the last answer; both tests declare it outside the application's block.
void send_all(const shell::AppHandle& app, int caller, int count, Tally& tally) {
    static const char* names[kRouteCount] = {"test_note",       "test_echo_async", "test_echo_loop", "test_lane_sync",
                                             "test_lane_async", "test_track_sync", "test_track_async"};
    // Two callers share each track.
    const std::string track = ",\"trackId\":\"t" + std::to_string(caller % 3) + "\"";
    for (int n = 0; n < count; ++n) {
        const std::string payload =
            "{\"caller\":" + std::to_string(caller) + ",\"n\":" + std::to_string(n) + track + "}";
        // One counter per call, shared with its callback so that it lives on after the loop has
        // moved to the next call.
        auto answered = std::make_shared<std::atomic<int>>(0);
        app.invoke(names[n % kRouteCount], shell::JsonPayload{payload}, [&tally, answered, n](shell::CommandOutcome outcome) {
            // fetch_add gives the count before this answer, so a first answer sees 0 and a second
            // one sees 1 and is counted as wrong.
            if (answered->fetch_add(1) != 0) ++tally.wrong;
            // A rejection that says the call ended or was refused counts as an answer. In the
            // first test the list sizes still show if a recording command was turned away.
            const bool ended = !outcome.resolved && outcome.json.find("ended without an answer") != std::string::npos;
            // After the exit the queues refuse, and once the handler is gone the shell does.
            const bool refused = !outcome.resolved && (outcome.json.find("shutting down") != std::string::npos ||
                                                       outcome.json.find("command thread is stopped") != std::string::npos ||
                                                       outcome.json.find(" not found") != std::string::npos);
            // A resolved call must carry its own number: the call with n = 12 has to answer "12".
            if (!ended && !refused && !(outcome.resolved && outcome.json == std::to_string(n))) {
                ++tally.wrong;
                if (tally.wrong == 1) ADD_FAILURE() << outcome.json;
            }
            // Counted last, so that when the waiting test sees the full number, the wrong answers
            // are already in the tally.
            ++tally.answers;
        });
    }
}

// Six callers send 350 calls each, 2100 in all, which makes 50 of each command per caller. The
// records are cleared first because they outlive a single test.
TEST(DispatcherStress, EveryCallFromEveryThreadIsAnsweredOnceInOrder) {
    seen_by_caller.clear();
    seen_on_lane_by_caller.clear();
    seen_on_track_by_caller.clear();
    most_on_tracks = 0;
    constexpr int callers = 6;
    constexpr int per_caller = 50 * kRouteCount;
    Tally tally;
    {
        testing::DispatcherApp app(routes);
        std::vector<std::jthread> threads;
        for (int caller = 0; caller < callers; ++caller) {
            threads.emplace_back([&, caller] { send_all(app.handle(), caller, per_caller, tally); });
        }
        // Clearing the vector joins the threads, so all calls have been sent. The loop after it
        // then waits for the answers while the application still runs, so the exit does not cut
        // calls short.
        threads.clear();
        while (tally.answers.load() < callers * per_caller) std::this_thread::yield();
    }
    EXPECT_EQ(tally.wrong.load(), 0);
    for (const auto& [caller, seen] : seen_by_caller) {
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << caller;
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(per_caller / kRouteCount)) << caller;
    }
    for (const auto& [caller, seen] : seen_on_lane_by_caller) {
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << caller;
        // Two commands feed this list, so 2 * 350 / 7 = 100 entries are expected, against 50 for
        // test_note.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * per_caller / kRouteCount)) << caller;
    }
    for (const auto& [caller, seen] : seen_on_track_by_caller) {
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << caller;
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * per_caller / kRouteCount)) << caller;
    }
    // A caller with no recorded operation has no map entry, and the loops above would pass over
    // it; the map sizes catch that.
    EXPECT_EQ(seen_on_lane_by_caller.size(), static_cast<std::size_t>(callers));
    EXPECT_EQ(seen_on_track_by_caller.size(), static_cast<std::size_t>(callers));
    EXPECT_FALSE(lane_overlapped);
    // Printed and not asserted, since how many run at once depends on thread scheduling.
    std::printf("[ figures  ] at most %d operations of different tracks ran at once\n", most_on_tracks);
}

// Repeats the exit five times, as it can fall at a different point among the calls each round.
// Order and list sizes are not checked, because calls may be refused here.
TEST(DispatcherStress, CallsDuringTheExitAreAnsweredToo) {
    for (int round = 0; round < 5; ++round) {
        Tally tally;
        std::vector<std::jthread> threads;
        {
            testing::DispatcherApp app(routes);
            const shell::AppHandle handle = app.handle();
            // With four callers, 0 and 3 share track t0, while 1 and 2 have t1 and t2 to
            // themselves.
            for (int caller = 0; caller < 4; ++caller) {
                threads.emplace_back([&tally, handle, caller] { send_all(handle, caller, 30 * kRouteCount, tally); });
            }
            // Stopping before the threads are joined is what makes calls and exit overlap; joining
            // first would leave nothing in flight from the senders.
            app.stop();
            threads.clear();
        }
        // There is no waiting loop: all 4 * 30 * 7 = 840 answers must have come by the time the
        // application is gone.
        EXPECT_EQ(tally.answers.load(), 4 * 30 * kRouteCount);
        EXPECT_EQ(tally.wrong.load(), 0);
    }
}

} // namespace
} // namespace korvanel::ui
