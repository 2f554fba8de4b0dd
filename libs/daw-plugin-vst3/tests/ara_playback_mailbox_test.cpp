// An ARA plug-in's playback requests on their way to the transport: taken on
// any thread without allocating, delivered in the order they were made, the
// newest position and cycle range only, later requests held for the next drain.

#include "daw/plugin_vst3/ara/playback_mailbox.hpp"

#include "daw/plugin_api/plugin_transport_request.hpp"
#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using daw::plugin_api::EnableCycle;
using daw::plugin_api::Locate;
using daw::plugin_api::PluginTransportRequest;
using daw::plugin_api::SetCycleRange;
using daw::plugin_api::StartPlayback;
using daw::plugin_api::StopPlayback;
using daw::plugin_vst3::kPlaybackDrainBatchCapacity;
using daw::plugin_vst3::PlaybackMailbox;
using daw::plugin_vst3::PlaybackMailboxDrainer;

// Keeps what it receives (room for a full drain is reserved, so receiving
// allocates nothing); fails the call numbers listed in `fail_calls` (from 1).
class RecordingTransportSink final : public daw::plugin_api::PluginTransportRequestSink {
public:
    RecordingTransportSink() { received.reserve(kPlaybackDrainBatchCapacity); }
    // The request is stored before the failure is decided, so received lists the refused ones too.
    // Tests can then see that a request was offered, not only that it was accepted.
    std::expected<void, std::string> submit_transport_request(const PluginTransportRequest& request) override {
        received.push_back(request);
        ++calls;
        for (int call : fail_calls) {
            if (call == calls) return std::unexpected(std::string("sending on a closed channel"));
        }
        return {};
    }
    // The reserved buffer leaves with the returned vector, and the empty one put in its place has
    // no room reserved. A test that measures allocations must therefore drain before its first
    // take.
    std::vector<PluginTransportRequest> take() { return std::exchange(received, {}); }

    std::vector<PluginTransportRequest> received;
    std::vector<int> fail_calls;
    int calls = 0;
};

using Requests = std::vector<PluginTransportRequest>;

class PlaybackMailboxTest : public ::testing::Test {
protected:
    // Every request a test makes goes through the allocation trap.
    void submit(std::int32_t kind, double first = 0.0, double second = 0.0) {
        DAW_EXPECT_NO_ALLOCATION(mailbox.submit_raw(kind, first, second));
    }
    // This drains whatever is pending, without an edge that holds requests back. The result counts
    // the requests handed to the sink, including those it refuses.
    std::size_t drain() { return drainer.drain_with_after_edge(mailbox, sink); }

    PlaybackMailbox mailbox;
    // One drainer serves all drains of a test, so that what one drain holds back can come out in a
    // later one.
    PlaybackMailboxDrainer drainer;
    RecordingTransportSink sink;
};

TEST_F(PlaybackMailboxTest, DeliversTheNewestPositionOnlyAndCountsTheOthers) {
    // Kind 2 sets the position. The ten calls give 0.0, 1.5 and so on up to 13.5; only the last
    // goes out and the other nine count as superseded.
    for (int i = 0; i < 10; ++i) submit(2, 1.5 * i);
    EXPECT_EQ(drain(), 1u);
    EXPECT_EQ(sink.take(), (Requests{Locate{13.5}}));
    EXPECT_EQ(mailbox.superseded_positions(), 9u);

    // Kind 3 sets the cycle range. The starts are 0, 2 and 4 with the end fixed at 4, so the
    // survivor is the empty range 4 to 4, which is passed on as it stands.
    for (int i = 0; i < 3; ++i) submit(3, 2.0 * i, 4.0);
    EXPECT_EQ(drain(), 1u);
    EXPECT_EQ(sink.take(), (Requests{SetCycleRange{4.0, 4.0}}));
    EXPECT_EQ(mailbox.superseded_cycle_ranges(), 2u);
    EXPECT_EQ(mailbox.delivered_requests(), 2u);
}

// Transport commands, positions and cycle ranges wait apart from each other, so the drain has to
// merge them by sequence number. Emptying one queue after another would put the position after
// both starts and the stop.
TEST_F(PlaybackMailboxTest, KeepsTheOrderOfTheCallsAcrossItsQueues) {
    submit(0);
    submit(2, 8.0);
    submit(1);
    submit(4, 1.0);
    submit(3, 2.0, 6.0);
    submit(0);
    submit(4, 0.0);
    EXPECT_EQ(drain(), 7u);
    EXPECT_EQ(sink.take(), (Requests{StartPlayback{}, Locate{8.0}, StopPlayback{}, EnableCycle{true},
                                     SetCycleRange{2.0, 6.0}, StartPlayback{}, EnableCycle{false}}));
    EXPECT_EQ(drain(), 0u) << "a drain leaves nothing behind";
}

TEST_F(PlaybackMailboxTest, ACycleIsEnabledByAnyFirstValueButZero) {
    struct {
        double first;
        bool enabled;
    } const cases[] = {{0.0, false}, {-0.0, false}, {1.0, true}, {0.5, true}, {-1.0, true},
                       {std::numeric_limits<double>::quiet_NaN(), true}};
    Requests expected;
    // The test is for being unequal to zero: -0.0 equals zero and disables, while NaN is unequal
    // to everything and enables. Cycle switches are not collapsed to the newest, so all six come
    // out.
    for (const auto& c : cases) {
        submit(4, c.first);
        expected.push_back(EnableCycle{c.enabled});
    }
    drain();
    EXPECT_EQ(sink.take(), expected);
}

TEST_F(PlaybackMailboxTest, IgnoresUnknownKindsWithoutTakingASequenceNumber) {
    // The values include the direct neighbours of the valid kinds 0 to 4 and both ends of the
    // integer range. An unknown kind must not use up a number, or the counters could no longer add
    // up to next_sequence.
    for (const std::int32_t kind : {5, -1, 255, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max()}) {
        submit(kind, 1.0, 1.0);
    }
    EXPECT_EQ(mailbox.next_sequence(), 0u);
    EXPECT_EQ(drain(), 0u);
}

TEST_F(PlaybackMailboxTest, AFullQueueGivesUpItsOldestRequestsForTheNewOnes) {
    // The queue holds 64 requests, so 70 starts push out the oldest 6. Unlike a position, a lost
    // start is counted as displaced, not as superseded.
    for (int i = 0; i < 70; ++i) submit(0);
    EXPECT_EQ(mailbox.displaced_transport_requests(), 6u);
    for (int i = 0; i < 70; ++i) submit(2, double(i));
    EXPECT_EQ(mailbox.superseded_positions(), 6u) << "pushed out of the full position queue";

    // The 64 starts left in their queue and the one surviving position make 65.
    EXPECT_EQ(drain(), 65u);
    const Requests received = sink.take();
    EXPECT_EQ(received.back(), (PluginTransportRequest{Locate{69.0}}));
    EXPECT_EQ(mailbox.superseded_positions(), 69u) << "and 63 more collapsed by the drain";
    // Each numbered request ends in exactly one of these counters. Here that is 6 displaced, 69
    // superseded and 65 delivered, or 140 for the 140 calls.
    EXPECT_EQ(mailbox.displaced_transport_requests() + mailbox.superseded_positions() + mailbox.delivered_requests(),
              mailbox.next_sequence());
}

TEST_F(PlaybackMailboxTest, AFailingSinkIsCountedAndTheRestIsStillDelivered) {
    // The second call to the sink, the stop, is refused. The drain goes on to the position, and
    // the delivered count stays at 3: it counts what was handed over, while failed_requests counts
    // the refusals within it.
    sink.fail_calls = {2};
    submit(0);
    submit(1);
    submit(2, 3.0);
    EXPECT_EQ(drain(), 3u);
    EXPECT_EQ(sink.take(), (Requests{StartPlayback{}, StopPlayback{}, Locate{3.0}}));
    EXPECT_EQ(mailbox.failed_requests(), 1u);
    EXPECT_EQ(mailbox.delivered_requests(), 3u);
}

TEST_F(PlaybackMailboxTest, RequestsFromAfterTheEdgeWaitAndComeFirstFromTheirQueueNextTime) {
    submit(0);      // 0
    submit(1);      // 1
    submit(0);      // 2: after the edge of the first drain
    submit(2, 4.0); // 3: after it too
    submit(0);      // 4: behind the held-back start in its queue
    // The edge is exclusive: numbers 0 and 1 go out, and 2 and above stay. Start number 2 has
    // already reached the head of its queue, so it must be kept without losing its place before
    // number 4.
    EXPECT_EQ(drainer.drain_before(mailbox, sink, 2), 2u);
    EXPECT_EQ(sink.take(), (Requests{StartPlayback{}, StopPlayback{}}));
    EXPECT_EQ(drainer.drain_before(mailbox, sink, 2), 0u) << "held back until the edge passes them";

    submit(1);      // 5
    submit(2, 9.0); // 6
    // The four are starts 2 and 4, stop 5 and position 6. Position 3 was held back earlier, yet it
    // still competes with the newer one and loses to it.
    EXPECT_EQ(drain(), 4u);
    EXPECT_EQ(sink.take(), (Requests{StartPlayback{}, StartPlayback{}, StopPlayback{}, Locate{9.0}}));
    EXPECT_EQ(mailbox.superseded_positions(), 1u) << "the held-back position was the older candidate";
}

TEST_F(PlaybackMailboxTest, AFullDrainHandsOverItsWholeBatchInOrderWithoutAllocating) {
    // A start and a stop from after the first edge are held back; then 64
    // stops and 64 cycle enables fill the queues behind them.
    submit(0);
    submit(1);
    // With the edge at 0 not even request 0 is early enough, so both are held back and no longer
    // take up room in the transport queue. That is what lets another 64 stops fit below without
    // displacing them.
    EXPECT_EQ(drainer.drain_before(mailbox, sink, 0), 0u);
    for (int i = 0; i < 64; ++i) {
        submit(1);
        submit(4, 1.0);
    }
    submit(2, 1.0);
    submit(3, 1.0, 2.0);

    std::size_t delivered = 0;
    DAW_EXPECT_NO_ALLOCATION(delivered = drain());
    // The largest batch is 2 held back, 64 stops, 64 cycle enables, one position and one range,
    // 132 in all. A queue made longer needs this capacity raised with it.
    EXPECT_EQ(delivered, kPlaybackDrainBatchCapacity);
    Requests expected{StartPlayback{}, StopPlayback{}};
    for (int i = 0; i < 64; ++i) {
        expected.push_back(StopPlayback{});
        expected.push_back(EnableCycle{true});
    }
    expected.push_back(Locate{1.0});
    expected.push_back(SetCycleRange{1.0, 2.0});
    EXPECT_EQ(sink.take(), expected);
}

} // namespace
