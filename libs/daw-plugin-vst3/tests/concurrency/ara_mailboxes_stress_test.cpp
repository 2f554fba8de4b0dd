// The ARA bridge's two mailboxes under real contention: timelines from two
// submitters with a consumer taking them, and playback requests from eight
// plug-in threads against a coordinator draining them.

#include "daw/plugin_vst3/ara/musical_context_mailbox.hpp"
#include "daw/plugin_vst3/ara/playback_mailbox.hpp"

#include "daw/plugin_api/plugin_transport_request.hpp"
#include "daw/testing/allocation_trap.hpp"
#include "daw/transport/process_timeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using daw::plugin_vst3::MusicalContextMailbox;
using daw::plugin_vst3::PlaybackMailbox;
using daw::plugin_vst3::PlaybackMailboxDrainer;
using daw::transport::ProcessTimeline;

// Built beforehand so that the threads meet at the slot, not in the allocator.
std::vector<std::shared_ptr<const ProcessTimeline>> timelines_up_to(std::uint64_t newest) {
    // The index is the revision, so the vector has one slot more than there are timelines and slot
    // 0 stays null.
    std::vector<std::shared_ptr<const ProcessTimeline>> timelines(newest + 1);
    for (std::uint64_t r = 1; r <= newest; ++r) {
        timelines[r] = std::make_shared<const ProcessTimeline>(*ProcessTimeline::new_with_revision(r, {}, {}, {}));
    }
    return timelines;
}

TEST(MusicalContextMailboxStress, AConsumerTakingMeanwhileNeverGetsAnOlderTimelineAndEveryOneIsCounted) {
    constexpr std::uint64_t kPerThread = 20'000;
    // Two threads with 20,000 submissions each need revisions 1 to 40,000.
    auto timelines = timelines_up_to(2 * kPerThread);
    MusicalContextMailbox mailbox(0);
    // Counts the submitters still at work; the consumer below polls until it reaches zero.
    std::atomic<int> submitting{2};
    std::atomic<std::uint64_t> stale_answers{0};
    std::vector<std::thread> submitters;
    // Stepping by two gives one thread 1, 3 up to 39,999 and the other 2, 4 up to 40,000. No
    // element is touched by both, so moving out of the shared vector needs no lock.
    for (std::uint64_t first : {1u, 2u}) { // one thread the odd revisions, the other the even ones
        submitters.emplace_back([&, first] {
            for (std::uint64_t r = first; r < timelines.size(); r += 2) {
                // A thread's own revisions only rise, so a refusal means that the other thread got
                // a higher one in first.
                if (mailbox.submit(std::move(timelines[r])) == MusicalContextMailbox::RefusedAsStale) ++stale_answers;
            }
            // Comes after the last submit, so a consumer that reads zero knows that no submission
            // is still to come.
            --submitting;
        });
    }
    std::uint64_t taken = 0;
    std::uint64_t last_taken = 0;
    std::uint64_t out_of_order = 0;
    while (submitting.load() > 0) {
        if (auto timeline = mailbox.take_current()) {
            ++taken;
            // The comparison also catches the same revision handed out twice. Starting from 0 lets
            // any first revision pass.
            out_of_order += timeline->revision() <= last_taken;
            last_taken = timeline->revision();
        }
    }
    for (auto& t : submitters) t.join();

    const std::uint64_t newest = 2 * kPerThread;
    EXPECT_EQ(mailbox.newest_submitted_revision(), newest);
    EXPECT_EQ(out_of_order, 0u) << "the consumer never got an older timeline after a newer one";
    // The loop can end with the newest timeline still in the slot or already taken, so both
    // endings are accepted. One taken here has to be added to the count for the sum below to come
    // out.
    const auto pending = mailbox.take_current();
    if (pending) {
        EXPECT_EQ(pending->revision(), newest) << "the newest revision is what stays pending";
        ++taken;
    } else {
        EXPECT_EQ(last_taken, newest);
    }
    // The mailbox's own count has to agree with the refusals the submitters were told about.
    EXPECT_EQ(mailbox.stale(), stale_answers.load());
    // Every timeline that got past the revision check was taken or dropped once.
    EXPECT_EQ(mailbox.stale() + mailbox.replaced() + taken, newest);
}

TEST(MusicalContextMailboxStress, InterleavedRisingRevisionsNeverLeaveAnOlderOnePending) {
    // Each round the two threads start together and submit two revisions each,
    // odd and even in turn; once both are done the newest must be pending.
    constexpr std::uint64_t kRounds = 20'000;
    auto timelines = timelines_up_to(4 * kRounds);
    MusicalContextMailbox mailbox(0);
    // Three parties: the two submitters and the test thread, which opens and closes each round.
    std::barrier round(3);
    std::vector<std::thread> submitters;
    for (std::uint64_t first : {1u, 2u}) {
        submitters.emplace_back([&, first] {
            for (std::uint64_t r = 0; r < kRounds; ++r) {
                round.arrive_and_wait();
                // Round r uses revisions 4r+1 to 4r+4. In round 0 one thread submits 1 then 3 and
                // the other 2 then 4, so the newest may arrive before, between or after the other
                // thread's two.
                mailbox.submit(std::move(timelines[4 * r + first]));
                mailbox.submit(std::move(timelines[4 * r + first + 2]));
                round.arrive_and_wait();
            }
        });
    }
    std::uint64_t older_or_none_pending = 0;
    for (std::uint64_t r = 0; r < kRounds; ++r) {
        round.arrive_and_wait();
        // The first wait starts the round and this one returns only after all four submissions.
        // The submitters then stand at the next round's first wait, so the take below has no
        // competition.
        round.arrive_and_wait();
        const auto pending = mailbox.take_current();
        // An empty slot counts as a failure too, because nobody else takes from this mailbox.
        older_or_none_pending += !pending || pending->revision() != 4 * r + 4;
    }
    for (auto& t : submitters) t.join();
    EXPECT_EQ(older_or_none_pending, 0u);
}

// Playback requests encode their producer and their index so that the order
// of one producer's requests can be read back from what the sink receives.
constexpr std::uint32_t kStressProducers = 8;
// Must stay below 1e7, the spacing between producers in the encoding, or the codes of two
// producers would overlap.
constexpr std::uint32_t kStressRequestsPerProducer = 100'000;

// Producer 3 with index 42 becomes 30,000,042. The largest code, 70,099,999, is a whole number
// that a double holds exactly, so decoding loses nothing.
double encoded_request(std::uint32_t producer, std::uint32_t index) {
    return double(producer) * 1e7 + double(index);
}

// Decodes each position or cycle start it receives and counts those that break their producer's
// order or name no producer. The counters are plain integers, so only one thread at a time may
// drain into it.
class OrderCheckingSink final : public daw::plugin_api::PluginTransportRequestSink {
public:
    // Accepts every request, which is why the test can expect no failed ones.
    std::expected<void, std::string> submit_transport_request(
        const daw::plugin_api::PluginTransportRequest& request) override {
        // Stays negative for requests that carry no code, and those are not checked for order.
        double code = -1.0;
        if (const auto* locate = std::get_if<daw::plugin_api::Locate>(&request)) code = locate->seconds;
        if (const auto* cycle = std::get_if<daw::plugin_api::SetCycleRange>(&request)) code = cycle->start_seconds;
        if (code >= 0.0) {
            // Truncation recovers the producer: 30,000,042 / 1e7 is 3.0000042, so 3, and the
            // remainder is index 42.
            const auto producer = static_cast<std::size_t>(code / 1e7);
            const double index = code - double(producer) * 1e7;
            if (producer >= kStressProducers) {
                ++unknown;
            } else {
                // An index equal to the last counts as well, so a request delivered twice in one
                // drain is noticed. The start value of -1 lets index 0 pass.
                out_of_order += index <= last_in_drain[producer];
                last_in_drain[producer] = index;
            }
        }
        return {};
    }
    // Sequence order holds inside one drain: each drain starts afresh.
    void start_drain() { last_in_drain.assign(kStressProducers, -1.0); }

    std::vector<double> last_in_drain = std::vector<double>(kStressProducers, -1.0);
    std::uint64_t out_of_order = 0;
    std::uint64_t unknown = 0;
};

TEST(PlaybackMailboxStress, EightPlugInThreadsAgainstOneDrainerLoseNothingUncounted) {
    PlaybackMailbox mailbox;
    const std::size_t violations_before = daw::testing::realtime_violations();
    std::atomic<bool> producing{true};
    std::vector<std::thread> producers;
    for (std::uint32_t p = 0; p < kStressProducers; ++p) {
        producers.emplace_back([&mailbox, p] {
            const daw::testing::RealtimeSection realtime; // as on a plug-in's audio thread
            for (std::uint32_t i = 0; i < kStressRequestsPerProducer; ++i) {
                // The offset by p makes the producers submit different kinds at the same step: at
                // i = 0, producer 0 sends kind 0 and producer 3 sends kind 3.
                const std::int32_t kind = static_cast<std::int32_t>((i + p) % 5);
                // Kind 4 carries a flag of 0 or 1 instead of a code; 0.5 is the second value
                // throughout.
                mailbox.submit_raw(kind, kind == 4 ? double(i % 2) : encoded_request(p, i), 0.5);
            }
        });
    }

    // Used by the coordinator and, once that is joined, by this thread, so never by two at once.
    PlaybackMailboxDrainer drainer;
    OrderCheckingSink sink;
    std::thread coordinator([&] {
        while (producing.load()) {
            sink.start_drain();
            drainer.drain_with_after_edge(mailbox, sink);
            // The pause lets requests pile up between drains.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (auto& t : producers) t.join();
    // Cleared only after the producers are joined. The coordinator may still leave its loop
    // without seeing their last requests, hence the final drain on this thread.
    producing = false;
    coordinator.join();
    sink.start_drain();
    drainer.drain_with_after_edge(mailbox, sink);

    EXPECT_EQ(daw::testing::realtime_violations(), violations_before) << "submitting allocated";
    EXPECT_EQ(sink.out_of_order, 0u);
    EXPECT_EQ(sink.unknown, 0u) << "a request arrived torn";
    const std::uint64_t submitted = std::uint64_t{kStressProducers} * kStressRequestsPerProducer;
    // 8 producers with 100,000 requests each make 800,000 sequence numbers, with none skipped or
    // used twice.
    EXPECT_EQ(mailbox.next_sequence(), submitted);
    // A request may be overtaken by a newer one or pushed out, but it must then show up in one of
    // these counts.
    EXPECT_EQ(mailbox.delivered_requests() + mailbox.superseded_positions() + mailbox.superseded_cycle_ranges() +
                  mailbox.displaced_transport_requests(),
              submitted);
    EXPECT_EQ(mailbox.failed_requests(), 0u);
}

} // namespace
