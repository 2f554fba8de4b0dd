/*
 * Follows events from an EventHub to its readers. Accepted events go into bounded queues, one per
 * subscription, which try_next empties without waiting; a recorder on the same hub keeps events
 * and can wait for one by name and payload. Everything runs on the test's thread except in the
 * recorder test, where a second thread emits while the test waits.
 */
#include "korvanel/shell/event_hub.hpp"
#include "korvanel/shell/event_recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace korvanel::shell {
namespace {

using namespace std::chrono_literals;

TEST(EventNames, OnlyLettersDigitsAndFourMarks) {
    struct Case {
        std::string name;
        bool allowed;
    };
    // Letters means ASCII letters: the two bytes that encode é in UTF-8 are refused.
    const Case cases[] = {
        {"transport:snapshot-changed", true},
        {"audio:meter-update", true},
        {"menu:file_save", true},
        {"a/b:C-9_z", true},
        {"", false},
        {"audio meter", false},
        {"audio.meter", false},
        {"caf\xC3\xA9", false},
        {"line\nbreak", false},
    };
    for (const Case& c : cases) {
        EventHub hub;
        EXPECT_EQ(!check_event_name(c.name).has_value(), c.allowed) << c.name;
        // The hub has no subscriber, so an accepted name yields a result holding 0. has_value()
        // tells accepted from refused, not delivered from undelivered.
        EXPECT_EQ(hub.emit(c.name, "null").has_value(), c.allowed) << c.name;
    }
    EXPECT_EQ(check_event_name("audio meter").value(),
              "invalid event name `audio meter`: it must be non-empty and hold only letters, digits, '-', '/', ':' "
              "and '_'");
}

TEST(EventDelivery, EverySubscriberGetsEveryEventInOrder) {
    EventHub hub;
    auto first = hub.subscribe(8);
    auto second = hub.subscribe(8);
    ASSERT_TRUE(hub.emit("a:one", "1"));
    ASSERT_TRUE(hub.emit("a:two", "{\"x\":2}"));
    // Each subscription has its own queue: emptying the first takes nothing from the second.
    for (auto* subscription : {first.get(), second.get()}) {
        auto one = subscription->try_next();
        auto two = subscription->try_next();
        ASSERT_TRUE(one && two);
        EXPECT_EQ(one->name, "a:one");
        EXPECT_EQ(one->payload, "1");
        EXPECT_EQ(two->name, "a:two");
        EXPECT_EQ(two->payload, "{\"x\":2}");
        EXPECT_FALSE(subscription->try_next());
    }
}

TEST(EventDelivery, ASubscriberWithPrefixesQueuesOnlyTheEventsTheyBeginAndEmitCountsWhoTookIt) {
    EventHub hub;
    auto everything = hub.subscribe(8);
    // Room for two is what makes the dropped() check below tell something. Had the two audio
    // events been queued, the mcp one would have pushed out the oldest and dropped() would be 1.
    auto mcp = hub.subscribe(2);
    mcp->set_prefixes({"mcp:", "menu:"});
    EXPECT_EQ(hub.emit("audio:meter-update", "1"), 1u);
    EXPECT_EQ(hub.emit("audio:meter-update", "2"), 1u);
    EXPECT_EQ(hub.emit("mcp:request", "3"), 2u);
    EXPECT_EQ(mcp->dropped(), 0u) << "events it does not want never take its room";
    EXPECT_EQ(mcp->try_next()->payload, "3");
    EXPECT_FALSE(mcp->try_next());

    // An empty list takes nothing, so the next emit counts only the unfiltered subscription.
    mcp->set_prefixes({});
    EXPECT_EQ(hub.emit("mcp:request", "4"), 1u);
    EXPECT_FALSE(mcp->try_next());
    // Destroying the handle ends the subscription. The one left wants nothing, so emit still
    // succeeds, with a count of 0.
    everything.reset();
    EXPECT_EQ(hub.emit("mcp:request", "5"), 0u);

    EXPECT_TRUE(matches_prefix("transport:state", {"menu:", "transport:"}));
    // An empty prefix begins every name, whereas an empty list of prefixes matches none.
    EXPECT_TRUE(matches_prefix("anything", {""}));
    EXPECT_FALSE(matches_prefix("transport:state", {"transport:x"}));
    EXPECT_FALSE(matches_prefix("transport:state", {}));
}

TEST(EventDelivery, AFullQueueDropsItsOldestEventAndCountsIt) {
    EventHub hub;
    auto slow = hub.subscribe(3);
    auto roomy = hub.subscribe(16);
    // With room for three, event 3 pushes out 0 and event 4 pushes out 1. That leaves 2, 3 and 4
    // with two counted as dropped, and the slow reader costs the roomy one nothing.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(hub.emit("n:e", std::to_string(i)));
    EXPECT_EQ(slow->dropped(), 2u);
    EXPECT_EQ(roomy->dropped(), 0u);
    for (const char* expected : {"2", "3", "4"}) EXPECT_EQ(slow->try_next()->payload, expected);
    EXPECT_FALSE(slow->try_next());
}

TEST(EventDelivery, ADroppedSubscriptionStopsReceivingAndEmitGoesOn) {
    EventHub hub;
    auto kept = hub.subscribe(4);
    // The returned handle owns the subscription, so resetting it at once unsubscribes before
    // anything is emitted.
    hub.subscribe(4).reset();
    ASSERT_TRUE(hub.emit("n:e", "1"));
    EXPECT_EQ(kept->try_next()->payload, "1");
    EventHub empty;
    EXPECT_TRUE(empty.emit("n:e", "1")) << "no subscriber is not an error";
}

TEST(EventRecorder, WaitsForANamedEventWhosePayloadMatches) {
    EventHub hub;
    // The recorder must exist before the producer starts, or early events could be missed. The
    // producer is declared last, so it is joined before the recorder and hub go, even when an
    // assertion leaves the test early.
    EventRecorder recorder(hub);
    std::jthread producer([&] {
        for (int i = 0; i < 5; ++i) {
            hub.emit("job:progress", std::to_string(i));
            hub.emit("job:other", "null");
        }
    });
    auto third = recorder.wait_for("job:progress", [](std::string_view payload) { return payload == "3"; }, 10s);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->payload, "3");
    // After the join all ten emits have returned, so the exact counts below cannot race with the
    // producer.
    producer.join();
    // Events passed over by one wait are still there for the next.
    auto first_other = recorder.wait_for("job:other", 1s);
    ASSERT_TRUE(first_other);
    EXPECT_EQ(recorder.count("job:progress"), 5u);
    EXPECT_FALSE(recorder.wait_for("job:never", 20ms));
    // Five events of each name: the ones that wait_for returned are still in the list.
    EXPECT_EQ(recorder.events().size(), 10u);
}

} // namespace
} // namespace korvanel::shell
