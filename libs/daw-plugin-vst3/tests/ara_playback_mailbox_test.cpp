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
    std::expected<void, std::string> submit_transport_request(const PluginTransportRequest& request) override {
        received.push_back(request);
        ++calls;
        for (int call : fail_calls) {
            if (call == calls) return std::unexpected(std::string("sending on a closed channel"));
        }
        return {};
    }
    std::vector<PluginTransportRequest> take() { return std::exchange(received, {}); }

    std::vector<PluginTransportRequest> received;
    std::vector<int> fail_calls;
    int calls = 0;
};

// Every request a test makes goes through the allocation trap.
void submit(PlaybackMailbox& mailbox, std::int32_t kind, double first = 0.0, double second = 0.0) {
    DAW_EXPECT_NO_ALLOCATION(mailbox.submit_raw(kind, first, second));
}

using Requests = std::vector<PluginTransportRequest>;

TEST(PlaybackMailbox, DeliversTheNewestPositionOnlyAndCountsTheOthers) {
    PlaybackMailbox mailbox;
    PlaybackMailboxDrainer drainer;
    RecordingTransportSink sink;
    for (int i = 0; i < 10; ++i) submit(mailbox, 2, 1.5 * i);
    EXPECT_EQ(drainer.drain_with_after_edge(mailbox, sink), 1u);
    EXPECT_EQ(sink.take(), (Requests{Locate{13.5}}));
    EXPECT_EQ(mailbox.superseded_positions(), 9u);

    for (int i = 0; i < 3; ++i) submit(mailbox, 3, 2.0 * i, 4.0);
    EXPECT_EQ(drainer.drain_with_after_edge(mailbox, sink), 1u);
    EXPECT_EQ(sink.take(), (Requests{SetCycleRange{4.0, 4.0}}));
    EXPECT_EQ(mailbox.superseded_cycle_ranges(), 2u);
    EXPECT_EQ(mailbox.delivered_requests(), 2u);
}

TEST(PlaybackMailbox, KeepsTheOrderOfTheCallsAcrossItsQueues) {
    PlaybackMailbox mailbox;
    PlaybackMailboxDrainer drainer;
    RecordingTransportSink sink;
    submit(mailbox, 0);
    submit(mailbox, 2, 8.0);
    submit(mailbox, 1);
    submit(mailbox, 4, 1.0);
    submit(mailbox, 3, 2.0, 6.0);
    submit(mailbox, 0);
    submit(mailbox, 4, 0.0);
    EXPECT_EQ(drainer.drain_with_after_edge(mailbox, sink), 7u);
    EXPECT_EQ(sink.take(), (Requests{StartPlayback{}, Locate{8.0}, StopPlayback{}, EnableCycle{true},
                                     SetCycleRange{2.0, 6.0}, StartPlayback{}, EnableCycle{false}}));
    EXPECT_EQ(drainer.drain_with_after_edge(mailbox, sink), 0u) << "a drain leaves nothing behind";
}

TEST(PlaybackMailbox, ACycleIsEnabledByAnyFirstValueButZero) {
    struct {
        double first;
        bool enabled;
    } const cases[] = {{0.0, false}, {-0.0, false}, {1.0, true}, {0.5, true}, {-1.0, true},
                       {std::numeric_limits<double>::quiet_NaN(), true}};
    PlaybackMailbox mailbox;
    PlaybackMailboxDrainer drainer;
    RecordingTransportSink sink;
    Requests expected;
    for (const auto& c : cases) {
        submit(mailbox, 4, c.first);
        expected.push_back(EnableCycle{c.enabled});
    }
    drainer.drain_with_after_edge(mailbox, sink);
    EXPECT_EQ(sink.take(), expected);
}

TEST(PlaybackMailbox, IgnoresUnknownKindsWithoutTakingASequenceNumber) {
    PlaybackMailbox mailbox;
    for (const std::int32_t kind : {5, -1, 255, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max()}) {
        submit(mailbox, kind, 1.0, 1.0);
    }
    EXPECT_EQ(mailbox.next_sequence(), 0u);
    PlaybackMailboxDrainer drainer;
    RecordingTransportSink sink;
    EXPECT_EQ(drainer.drain_with_after_edge(mailbox, sink), 0u);
}

TEST(PlaybackMailbox, AFullQueueGivesUpItsOldestRequestsForTheNewOnes) {
    PlaybackMailbox mailbox;
    for (int i = 0; i < 70; ++i) submit(mailbox, 0);
    EXPECT_EQ(mailbox.displaced_transport_requests(), 6u);
    for (int i = 0; i < 70; ++i) submit(mailbox, 2, double(i));
    EXPECT_EQ(mailbox.superseded_positions(), 6u) << "pushed out of the full position queue";

    PlaybackMailboxDrainer drainer;
    RecordingTransportSink sink;
    EXPECT_EQ(drainer.drain_with_after_edge(mailbox, sink), 65u);
    const Requests received = sink.take();
    EXPECT_EQ(received.back(), (PluginTransportRequest{Locate{69.0}}));
    EXPECT_EQ(mailbox.superseded_positions(), 69u) << "and 63 more collapsed by the drain";
    EXPECT_EQ(mailbox.displaced_transport_requests() + mailbox.superseded_positions() + mailbox.delivered_requests(),
              mailbox.next_sequence());
}

TEST(PlaybackMailbox, AFailingSinkIsCountedAndTheRestIsStillDelivered) {
    PlaybackMailbox mailbox;
    PlaybackMailboxDrainer drainer;
    RecordingTransportSink sink;
    sink.fail_calls = {2};
    submit(mailbox, 0);
    submit(mailbox, 1);
    submit(mailbox, 2, 3.0);
    EXPECT_EQ(drainer.drain_with_after_edge(mailbox, sink), 3u);
    EXPECT_EQ(sink.take(), (Requests{StartPlayback{}, StopPlayback{}, Locate{3.0}}));
    EXPECT_EQ(mailbox.failed_requests(), 1u);
    EXPECT_EQ(mailbox.delivered_requests(), 3u);
}

TEST(PlaybackMailbox, RequestsFromAfterTheEdgeWaitAndComeFirstFromTheirQueueNextTime) {
    PlaybackMailbox mailbox;
    PlaybackMailboxDrainer drainer;
    RecordingTransportSink sink;
    submit(mailbox, 0);      // 0
    submit(mailbox, 1);      // 1
    submit(mailbox, 0);      // 2: after the edge of the first drain
    submit(mailbox, 2, 4.0); // 3: after it too
    submit(mailbox, 0);      // 4: behind the held-back start in its queue
    EXPECT_EQ(drainer.drain_before(mailbox, sink, 2), 2u);
    EXPECT_EQ(sink.take(), (Requests{StartPlayback{}, StopPlayback{}}));
    EXPECT_EQ(drainer.drain_before(mailbox, sink, 2), 0u) << "held back until the edge passes them";

    submit(mailbox, 1); // 5
    submit(mailbox, 2, 9.0); // 6
    EXPECT_EQ(drainer.drain_with_after_edge(mailbox, sink), 4u);
    EXPECT_EQ(sink.take(), (Requests{StartPlayback{}, StartPlayback{}, StopPlayback{}, Locate{9.0}}));
    EXPECT_EQ(mailbox.superseded_positions(), 1u) << "the held-back position was the older candidate";
}

TEST(PlaybackMailbox, AFullDrainHandsOverItsWholeBatchInOrderWithoutAllocating) {
    PlaybackMailbox mailbox;
    PlaybackMailboxDrainer drainer;
    RecordingTransportSink sink;
    // One start and one stop from after the first edge are held back; then
    // 64 more of each fill the queues behind them.
    submit(mailbox, 0);
    submit(mailbox, 1);
    EXPECT_EQ(drainer.drain_before(mailbox, sink, 0), 0u);
    for (int i = 0; i < 64; ++i) {
        submit(mailbox, 1);
        submit(mailbox, 4, 1.0);
    }
    submit(mailbox, 2, 1.0);
    submit(mailbox, 3, 1.0, 2.0);

    std::size_t delivered = 0;
    DAW_EXPECT_NO_ALLOCATION(delivered = drainer.drain_with_after_edge(mailbox, sink));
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
