/*
 * Tests the two-step saving of a plug-in's archive: a capture asks the live bridge to store and
 * hands back a ticket, and a later accept commits the archive as last-good if that ticket is still
 * current. The tests change the registry between the two steps, or while the store itself is
 * running, and check that stale archives are refused. Others cover the byte budget of the
 * last-good cache and what a capture offers when no fresh archive can be had. Fake controls play
 * the plug-in, so a test can script its answer or hold a store open.
 */
#include "support/registry_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace korvanel::ara_bridge_registry;
using namespace korvanel::ara_bridge_registry::testing;
using korvanel::ara_bridge::AraBridgeStoreFailure;

// Used wherever the length of the timeout does not matter; CommitsShareTheCapturedBytes passes its
// own value to see it reach the control.
constexpr std::chrono::milliseconds kTimeout{250};

// One change to the registry made after a capture, and whether the ticket must survive it.
struct StaleCase {
    std::string_view name;
    // What happens between the capture and its commit.
    std::function<void(AraBridgeRuntimeRegistry&, const AraBridgeDesiredPlan&, const capture::Captured&)> between;
    // False means the commit must fail with the stale error, not merely fail.
    bool commits;
};

// A ticket survives only if the same bridge is still registered, no newer capture was taken and
// the ticket has not been used. Two cases commit; the other seven each break one of these
// conditions.
TEST(AraBridgeCapture, OnlyTheLatestCaptureOfTheSameLiveBridgeCommits) {
    const std::vector<StaleCase> cases = {
        {"nothing", [](auto&, const auto&, const auto&) {}, true},
        {"a configure that keeps the bridge",
         [](AraBridgeRuntimeRegistry& registry, const AraBridgeDesiredPlan& plan, const capture::Captured&) {
             // Only the document name differs, so configure keeps the bridge and the ticket stays
             // good.
             AraBridgeDesiredPlan renamed = plan;
             renamed.document_name = "Renamed";
             EXPECT_TRUE(registry.configure(compiled_all({renamed})).released_sources.empty());
         },
         true},
        {"a configure that releases the bridge",
         [](AraBridgeRuntimeRegistry& registry, const AraBridgeDesiredPlan& plan, const capture::Captured&) {
             // Another clip means another bridge: configure releases the old one, and the ticket
             // goes with it although the binding id is still "a".
             AraBridgeDesiredPlan moved = plan;
             moved.audio_clip_id = "clip-moved";
             EXPECT_EQ(registry.configure(compiled_all({moved})).released_sources.size(), 1U);
         },
         false},
        {"a release and a new bridge for the binding",
         [](AraBridgeRuntimeRegistry& registry, const AraBridgeDesiredPlan& plan, const capture::Captured&) {
             (void)registry.configure({});
             (void)registry.configure(compiled_all({plan}));
             (void)register_bridge(registry, plan, archive_of(8));
         },
         false},
        {"the bridge replaced under its binding",
         [](AraBridgeRuntimeRegistry& registry, const AraBridgeDesiredPlan& plan, const capture::Captured&) {
             (void)register_bridge(registry, plan, archive_of(8));
         },
         false},
        {"the source removed",
         [](AraBridgeRuntimeRegistry& registry, const AraBridgeDesiredPlan& plan, const capture::Captured&) {
             // The plan stays configured here; losing the bridge alone is enough to make the
             // ticket stale.
             const std::vector<AudioSourceId> sources{plan.source_id};
             EXPECT_EQ(registry.remove_sources(sources).size(), 1U);
         },
         false},
        {"a reset and the same project again",
         [](AraBridgeRuntimeRegistry& registry, const AraBridgeDesiredPlan& plan, const capture::Captured&) {
             (void)registry.reset();
             (void)registry.configure(compiled_all({plan}));
             (void)register_bridge(registry, plan, archive_of(8));
         },
         false},
        {"a newer capture",
         [](AraBridgeRuntimeRegistry& registry, const AraBridgeDesiredPlan&, const capture::Captured&) {
             (void)expect_captured(registry.capture_raw_archive("a", kTimeout));
         },
         false},
        {"a commit of the same ticket",
         [](AraBridgeRuntimeRegistry& registry, const AraBridgeDesiredPlan&, const capture::Captured& captured) {
             // The first commit goes through and uses up the ticket, so the loop's own accept
             // below is the second use and must be refused, even though bridge and archive are
             // unchanged.
             EXPECT_TRUE(registry.accept_raw_archive("a", captured.ticket, captured.archive));
         },
         false},
    };
    for (const StaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new registry for each case, so that no bridge, ticket or cached archive carries over
        // from the case before.
        AraBridgeRuntimeRegistry registry;
        const AraBridgeDesiredPlan plan = plan_for("a");
        (void)registry.configure(compiled_all({plan}));
        (void)register_bridge(registry, plan, archive_of(8));
        const capture::Captured captured = expect_captured(registry.capture_raw_archive("a", kTimeout));
        // Zero is never expected in a ticket that was really handed out, so a default-made ticket
        // cannot match one.
        EXPECT_NE(captured.ticket.generation, 0U);
        EXPECT_NE(captured.ticket.sequence, 0U);
        // Still 0 here: the plan brings no stored archive and nothing has been committed.
        const std::uint64_t bytes_before = registry.last_good_bytes();

        c.between(registry, plan, captured);
        const auto accepted = registry.accept_raw_archive("a", captured.ticket, captured.archive);

        if (c.commits) {
            // The error text is read only if the check fails, when there is no value and error()
            // may be called.
            EXPECT_TRUE(accepted.has_value()) << accepted.error();
            EXPECT_EQ(registry.last_good_bytes(), 8U);
        } else {
            EXPECT_EQ(accepted, std::unexpected(std::string("ARA archive capture became stale before commit")));
            // With 0 bytes before, the bound is 8. The case that commits the same ticket twice
            // rightly leaves 8 bytes behind from its first commit; the bound allows that but
            // nothing larger.
            EXPECT_LE(registry.last_good_bytes(), std::max<std::uint64_t>(bytes_before, 8));
        }
    }
}

// Taking a second capture makes the first stale at once, before either is committed. The refused
// commit must not spoil the second ticket.
TEST(AraBridgeCapture, OfTwoCapturesOnlyTheSecondCommits) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan plan = plan_for("a");
    (void)registry.configure(compiled_all({plan}));
    (void)register_bridge(registry, plan, archive_of(8));
    const capture::Captured first = expect_captured(registry.capture_raw_archive("a", kTimeout));
    const capture::Captured second = expect_captured(registry.capture_raw_archive("a", kTimeout));
    // Same bridge, same generation; the sequence is what tells the two captures apart.
    EXPECT_EQ(first.ticket.generation, second.ticket.generation);
    EXPECT_NE(first.ticket.sequence, second.ticket.sequence);
    EXPECT_EQ(registry.accept_raw_archive("a", first.ticket, first.archive),
              std::unexpected(std::string("ARA archive capture became stale before commit")));
    EXPECT_TRUE(registry.accept_raw_archive("a", second.ticket, second.archive));
}

// Follows one archive from the plug-in through capture and commit to a later last-good offer,
// comparing its bytes member at each stop.
TEST(AraBridgeCapture, CommitsShareTheCapturedBytes) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan plan = plan_for("a");
    (void)registry.configure(compiled_all({plan}));
    const AraBridgeRawArchive stored = archive_of(1024);
    const LiveBridge live = register_bridge(registry, plan, stored);

    const capture::Captured captured = expect_captured(registry.capture_raw_archive("a", std::chrono::milliseconds{1234}));
    // The caller's timeout must arrive at the plug-in control unchanged.
    EXPECT_EQ(live.control->last_timeout(), std::chrono::milliseconds{1234});
    EXPECT_EQ(captured.archive.bytes, stored.bytes);
    ASSERT_TRUE(registry.accept_raw_archive("a", captured.ticket, captured.archive));

    // The live bridge gone, the committed archive is what a capture offers.
    const std::vector<AudioSourceId> sources{plan.source_id};
    (void)registry.remove_sources(sources);
    const auto offered = registry.capture_raw_archive("a", kTimeout);
    ASSERT_TRUE(std::holds_alternative<capture::LastGood>(offered));
    EXPECT_EQ(std::get<capture::LastGood>(offered).archive.bytes, stored.bytes);
    // No bridge was left to ask, so nothing failed; the flag is for a live store that was tried
    // and gave no archive.
    EXPECT_FALSE(std::get<capture::LastGood>(offered).live_capture_failed);
}

// The budget counts the total of all bindings after the commit, so a replacement is charged for
// its new size less the one it replaces.
TEST(AraBridgeCapture, TheLastGoodBudgetRefusesOneByteTooManyButNeverAnEqualReplacement) {
    constexpr std::uint64_t kBudget = 67'108'864;
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan a = plan_for("a");
    const AraBridgeDesiredPlan b = plan_for("b");
    (void)registry.configure(compiled_all({a, b}));
    // The sizes add up to kBudget - 10 + 11 = kBudget + 1, one byte over the limit.
    const LiveBridge live_a = register_bridge(registry, a, archive_of(kBudget - 10, 'a'));
    const LiveBridge live_b = register_bridge(registry, b, archive_of(11, 'b'));

    // Captures anew on every call, because a ticket works once and a newly scripted archive
    // reaches the registry only through another store.
    const auto commit = [&](std::string_view binding) {
        const capture::Captured captured = expect_captured(registry.capture_raw_archive(binding, kTimeout));
        return registry.accept_raw_archive(binding, captured.ticket, captured.archive);
    };
    ASSERT_TRUE(commit("a"));
    EXPECT_EQ(commit("b"), std::unexpected(std::string(
                               "ARA runtime last-good cache would use 67108865 bytes; maximum is 67108864 bytes")));
    // The refused commit leaves the archive of "a" in place and adds nothing for "b".
    EXPECT_EQ(registry.last_good_bytes(), kBudget - 10);

    // One byte less brings the total to exactly kBudget, which is allowed.
    live_b.control->script(archive_of(10, 'b'));
    ASSERT_TRUE(commit("b"));
    EXPECT_EQ(registry.last_good_bytes(), kBudget);
    // A full cache still takes a replacement of the same size, and a smaller one.
    live_a.control->script(archive_of(kBudget - 10, 'c'));
    // If the old archive were counted along with the new one, this would come to nearly twice the
    // budget and be refused.
    EXPECT_TRUE(commit("a"));
    live_b.control->script(archive_of(3, 'd'));
    EXPECT_TRUE(commit("b"));
    // "b" shrank from 10 bytes to 3, so the total falls by 7.
    EXPECT_EQ(registry.last_good_bytes(), kBudget - 7);
}

// A failure the plug-in control reports, with the text a caller sees when there is no last-good
// archive to fall back on.
struct StoreFailureCase {
    AraBridgeStoreFailure failure;
    std::string_view message;
};

// The first three kinds carry no text and get a fixed message; the one made by error() passes its
// own text through.
TEST(AraBridgeCapture, AFailedStoreOffersTheLastGoodArchiveOrSaysWhy) {
    const std::vector<StoreFailureCase> cases = {
        {{AraBridgeStoreFailure::Kind::Unsupported, ""}, "ARA plug-in does not support document archive storage"},
        {{AraBridgeStoreFailure::Kind::TooLarge, ""}, "ARA document archive exceeds the bounded storage limit"},
        {{AraBridgeStoreFailure::Kind::Failed, ""}, "ARA plug-in failed to store its document archive"},
        {AraBridgeStoreFailure::error("Other: ARA bridge store timed out"), "Other: ARA bridge store timed out"},
    };
    for (const StoreFailureCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Each failure runs twice, since a last-good archive changes the whole outcome and not
        // just the message.
        for (const bool with_last_good : {false, true}) {
            AraBridgeRuntimeRegistry registry;
            const AraBridgeRawArchive stored = archive_of(32);
            const AraBridgeDesiredPlan plan =
                with_last_good ? plan_for("a", stored) : plan_for("a");
            (void)registry.configure(compiled_all({plan}));
            const LiveBridge live = register_bridge(registry, plan);
            live.control->script(std::unexpected(c.failure));
            const AraArchiveCaptureOutcome outcome = registry.capture_raw_archive("a", kTimeout);
            if (with_last_good) {
                // The fallback wins over the reason: the message is dropped and only the true flag
                // tells that the live store failed.
                EXPECT_EQ(outcome, last_good(stored, true));
            } else {
                EXPECT_EQ(outcome, unavailable(std::string(c.message), true));
            }
        }
    }
}

// A binding without bridge or archive and one that was never configured get the same answer. The
// flag is false throughout, as no store was tried.
TEST(AraBridgeCapture, WithoutABridgeTheLastGoodArchiveOrNothingIsOffered) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeRawArchive stored = archive_of(5);
    (void)registry.configure(compiled_all({plan_for("a", stored), plan_for("b")}));
    EXPECT_EQ(registry.capture_raw_archive("a", kTimeout), last_good(stored, false));
    EXPECT_EQ(registry.capture_raw_archive("b", kTimeout),
              unavailable("ARA bridge runtime is not active", false));
    EXPECT_EQ(registry.capture_raw_archive("unknown", kTimeout),
              unavailable("ARA bridge runtime is not active", false));
}

// A store held in the plug-in while the test changes the registry; the capture's outcome.
AraArchiveCaptureOutcome capture_across(AraBridgeRuntimeRegistry& registry, const LiveBridge& live,
                                        const std::function<void()>& meanwhile) {
    // Must come before the capture starts, or the store could finish before the registry is
    // changed.
    live.control->hold();
    // Counted before the capture starts: read after, it could already include this store.
    const std::size_t stores_before = live.control->store_calls();
    // Needs a thread of its own: a deferred task would not start until get(), and the wait below
    // would never end.
    auto outcome = std::async(std::launch::async, [&] { return registry.capture_raw_archive("a", kTimeout); });
    // Makes sure the store has begun, so the change falls inside it and not before the capture
    // looked up its bridge.
    live.control->wait_for_stores(stores_before + 1);
    // Runs while the store is still held. If the capture kept a lock that the change needs, this
    // would block and release() would never be reached.
    meanwhile();
    live.control->release();
    return outcome.get();
}

// The store itself succeeds with 64 bytes, but its bridge is gone by then, so the result is thrown
// away. What remains is the 16-byte archive from the plan, or an error.
TEST(AraBridgeCapture, ABridgeRemovedDuringItsStoreGivesTheSnapshotOrSaysItChanged) {
    for (const bool with_last_good : {false, true}) {
        SCOPED_TRACE(with_last_good);
        AraBridgeRuntimeRegistry registry;
        const AraBridgeRawArchive stored = archive_of(16, 's');
        const AraBridgeDesiredPlan plan = with_last_good ? plan_for("a", stored) : plan_for("a");
        (void)registry.configure(compiled_all({plan}));
        const LiveBridge live = register_bridge(registry, plan, archive_of(64, 'f'));
        const AraArchiveCaptureOutcome outcome = capture_across(registry, live, [&] {
            const std::vector<AudioSourceId> sources{plan.source_id};
            (void)registry.remove_sources(sources);
        });
        if (with_last_good) {
            EXPECT_EQ(outcome, last_good(stored, true));
        } else {
            EXPECT_EQ(outcome,
                      unavailable("ARA bridge changed while storing its archive", true));
        }
    }
}

// A capture in flight across a project load must not pass for the next
// project's bridge of the same binding id: the old document's archive would be
// committed and saved into the new project.
TEST(AraBridgeCapture, AStoreInFlightAcrossAResetNeverCommitsIntoTheNextProject) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan plan = plan_for("a");
    (void)registry.configure(compiled_all({plan}));
    const LiveBridge old_bridge = register_bridge(registry, plan, archive_of(64, 'o'));
    // Filled inside the lambda but kept out here, so that the test's handles to the new bridge
    // last until its own capture is checked.
    LiveBridge new_bridge;

    const AraArchiveCaptureOutcome outcome = capture_across(registry, old_bridge, [&] {
        (void)registry.reset();
        (void)registry.configure(compiled_all({plan}));
        new_bridge = register_bridge(registry, plan, archive_of(64, 'n'));
    });

    // The capture itself reports the change, so no ticket for the old archive ever exists to be
    // committed.
    EXPECT_EQ(outcome, unavailable("ARA bridge changed while storing its archive", true));
    EXPECT_EQ(registry.last_good_bytes(), 0U);
    // The new bridge's own capture still commits.
    const capture::Captured fresh = expect_captured(registry.capture_raw_archive("a", kTimeout));
    // The fill byte tells the projects apart: 'n' comes from the new bridge, 'o' would be the old
    // document.
    EXPECT_EQ(fresh.archive, archive_of(64, 'n'));
    EXPECT_TRUE(registry.accept_raw_archive("a", fresh.ticket, fresh.archive));
}

} // namespace
