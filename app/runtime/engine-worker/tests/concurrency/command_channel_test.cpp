// The engine channel under several senders: every item arrives exactly once
// and in each sender's order, the receiver learns when every sender is gone,
// items queued when the receiver goes are freed with it and later sends are
// refused; engine sends racing a shutdown either land before it or fail with
// the handle's text.

#include "../support/fake_playback_session.hpp"

#include "korvanel/engine_worker/command_channel.hpp"
#include "korvanel/engine_worker/engine.hpp"

#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace korvanel::engine_worker {
namespace {

// Names its sender and its place in that sender's run, so order can be checked per sender. Items
// of different senders may interleave freely.
struct Item {
    int producer = 0;
    int sequence = 0;
};

TEST(CommandChannel, ItemsFromManySendersArriveOnceAndInEachSendersOrder) {
    constexpr int kProducers = 4;
    constexpr int kItems = 20'000;
    auto channel = make_channel<Item>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread owns a copy of the sender, which goes away with the thread. The original is
        // dropped after the loop, because the channel reports Disconnected only once no sender is
        // left.
        producers.emplace_back([sender = channel.sender, p] {
            for (int i = 0; i < kItems; ++i) ASSERT_TRUE(sender.send(Item{p, i}));
        });
    }
    { auto dropped = std::move(channel.sender); }
    // The sequence number due next from each producer. A lost, repeated or reordered item breaks
    // the match at once.
    std::vector<int> next(kProducers, 0);
    int received = 0;
    for (;;) {
        auto item = channel.receiver.try_receive();
        // An empty queue only means that the senders are slower at the moment, so the loop yields
        // and tries again. Disconnected is its regular way out.
        if (!item) {
            if (item.error() == TryReceiveError::Disconnected) break;
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(item->sequence, next[item->producer]) << "producer " << item->producer;
        ++next[item->producer];
        ++received;
    }
    for (auto& producer : producers) producer.join();
    EXPECT_EQ(received, kProducers * kItems);
}

// Counts its live copies, so a test sees when a queued item is freed.
struct Tracked {
    explicit Tracked(std::shared_ptr<std::atomic<int>> live) : live_(std::move(live)) { ++*live_; }
    // Moving hands over the counter pointer and leaves the source null, so the source's destructor
    // does not count down. An item passing through the queue is thus counted once, however often
    // it is moved.
    Tracked(Tracked&& other) noexcept : live_(std::move(other.live_)) {}
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() {
        if (live_) --*live_;
    }
    std::shared_ptr<std::atomic<int>> live_;
};

TEST(CommandChannel, ItemsQueuedWhenTheReceiverGoesAreFreedAndLaterSendsRefused) {
    auto live = std::make_shared<std::atomic<int>>(0);
    auto channel = make_channel<Tracked>();
    ASSERT_TRUE(channel.sender.send(Tracked(live)));
    ASSERT_TRUE(channel.sender.send(Tracked(live)));
    EXPECT_EQ(*live, 2);
    { auto receiver = std::move(channel.receiver); }
    // Freed with the receiver, while a sender still holds the queue.
    EXPECT_EQ(*live, 0);
    // A refused item must not linger anywhere: it is destroyed by the end of this statement, which
    // brings the count back to 0.
    EXPECT_FALSE(channel.sender.send(Tracked(live)));
    EXPECT_EQ(*live, 0);
}

TEST(CommandChannel, SendsRacingTheReceiversEndAreEitherFreedWithItOrRefused) {
    auto live = std::make_shared<std::atomic<int>>(0);
    auto channel = make_channel<Tracked>();
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([sender = channel.sender, live, &go] {
            while (!go.load()) std::this_thread::yield();
            // The result is ignored because both outcomes are valid here. What matters is that an
            // item is freed whether it was queued or refused.
            for (int i = 0; i < 5'000; ++i) (void)sender.send(Tracked(live));
        });
    }
    go = true;
    // Gives the senders a moment to get going, so that the receiver is likely to end amid their
    // sends. The final check holds for any timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    { auto receiver = std::move(channel.receiver); }
    // Joining comes before the count is read, as a sender still running could hold a live item.
    for (auto& producer : producers) producer.join();
    EXPECT_EQ(*live, 0);
}

// A worker over the session double, cycling every millisecond.
void start_fast_worker(Engine& engine, std::shared_ptr<testing::SessionLog> log) {
    EngineStartArgs args;
    args.events = std::make_shared<testing::RecordingEventSink>();
    // The session factory keeps a share of the log and passes it to the session it builds, so the
    // test can read the calls after the worker has ended.
    args.session_factory = [log = std::move(log)](std::shared_ptr<engine_event::EngineEventSink>) {
        return std::make_unique<testing::FakePlaybackSession>(log);
    };
    args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
    args.cycle_period = std::chrono::milliseconds(1);
    engine.start(std::move(args));
}

TEST(EngineConcurrency, SendsRacingAShutdownLandOrFailWithTheHandlesText) {
    auto log = std::make_shared<testing::SessionLog>();
    Engine engine;
    start_fast_worker(engine, log);

    std::atomic<int> accepted{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 2'000; ++i) {
                auto sent = engine.send(Command::SendProgramChange{"t", std::nullopt, std::nullopt, 0});
                if (sent) {
                    ++accepted;
                } else {
                    // Which text appears depends on how far the shutdown has got when the send
                    // arrives, so either is accepted, but no other.
                    EXPECT_TRUE(sent.error() == "engine not started" || sent.error() == "sending on a closed channel")
                        << sent.error();
                }
            }
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    engine.shutdown();
    // A sender raises the accepted count only after its send has returned, when the worker may
    // already have run the command. The count can be compared only after the join.
    for (auto& sender : senders) sender.join();
    // Accepted commands may still be queued when the worker stops, so fewer may have run than were
    // accepted. More would mean that a refused command ran.
    EXPECT_LE(log->count("send_program_change"), static_cast<std::size_t>(accepted.load()));
}

TEST(EngineConcurrency, ManyWaitersAreEachReleasedOnce) {
    auto log = std::make_shared<testing::SessionLog>();
    Engine engine;
    start_fast_worker(engine, log);
    std::vector<std::thread> waiters;
    std::atomic<int> completed{0};
    for (int t = 0; t < 8; ++t) {
        waiters.emplace_back([&, t] {
            // Every waiter sends its own seek and gets its own receiver, so one completion cannot
            // stand in for another.
            auto receiver = engine.dispatch_and_wait(transport_command::Seek{double(t)});
            ASSERT_TRUE(receiver);
            if (wait_for_dispatch_completion(std::move(*receiver))) ++completed;
        });
    }
    // The waiters are joined before the shutdown, so the completions come from a running worker
    // and not from its end.
    for (auto& waiter : waiters) waiter.join();
    engine.shutdown();
    EXPECT_EQ(completed.load(), 8);
}

} // namespace
} // namespace korvanel::engine_worker
