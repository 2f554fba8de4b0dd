/*
 * Tests how the registry follows the project: configure takes the full list of wanted bindings,
 * keeps bridges whose plan still fits, releases the others and seeds the last-good cache from the
 * plans. A bridge can be registered only against the plan now stored, so the tests configure first
 * and register afterwards. The remaining tests cover status order, closing gates without losing
 * bridges, removing sources, and reset. Through all of them a bridge that is released must end
 * with its transport gate closed.
 */
#include "support/registry_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korvanel::ara_bridge_registry;
using namespace korvanel::ara_bridge_registry::testing;

// Used to size archives so that one of 40 MiB fits the last-good budget and two, at 80 MiB, do
// not.
constexpr std::size_t kMiB = 1024 * 1024;

// An empty list means nothing is wanted any more, so plans, bridges, statuses and cached archives
// all go.
TEST(AraBridgeConfigure, EmptyConfigureTearsEverythingDown) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan a = plan_for("a", archive_of(16));
    const AraBridgeDesiredPlan b = plan_for("b");
    (void)registry.configure(compiled_all({a, b}));
    const LiveBridge live_a = register_bridge(registry, a);
    const LiveBridge live_b = register_bridge(registry, b);
    // The 16 bytes come straight from the stored archive in the plan of "a"; no capture was
    // needed.
    ASSERT_EQ(registry.last_good_bytes(), 16U);

    const AraBridgeConfigureResult result = registry.configure({});

    EXPECT_TRUE(result.statuses.empty());
    std::vector<AudioSourceId> released = result.released_sources;
    // The order of released sources is not part of the contract tested here, so both lists are
    // sorted before comparing.
    std::sort(released.begin(), released.end());
    std::vector<AudioSourceId> expected{a.source_id, b.source_id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(released, expected);
    EXPECT_FALSE(live_a.gate->is_open());
    EXPECT_FALSE(live_b.gate->is_open());
    EXPECT_TRUE(registry.statuses().empty());
    EXPECT_FALSE(registry.desired_for_instance(a.instance_id, a.source_id));
    EXPECT_EQ(registry.last_good_bytes(), 0U);
    // The last-good archive is gone as well, or it would be offered here instead.
    EXPECT_EQ(registry.capture_raw_archive("a", std::chrono::milliseconds{10}),
              unavailable("ARA bridge runtime is not active", false));
    // Neither the teardown nor the capture after it may call into the released bridge.
    EXPECT_EQ(live_a.control->store_calls(), 0U);
}

// A changed document name updates the plan under a running bridge, while a changed clip ends the
// bridge.
TEST(AraBridgeConfigure, ADocumentNameChangeKeepsTheBridgeAndAClipChangeReleasesIt) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan plan = plan_for("a");
    (void)registry.configure(compiled_all({plan}));
    const LiveBridge live = register_bridge(registry, plan, archive_of(8));

    AraBridgeDesiredPlan renamed = plan;
    renamed.document_name = "Renamed — a";
    const AraBridgeConfigureResult kept = registry.configure(compiled_all({renamed}));
    EXPECT_TRUE(kept.released_sources.empty());
    EXPECT_EQ(kept.statuses, std::vector<AraBridgeRuntimeStatus>{AraBridgeRuntimeStatus::active("a")});
    EXPECT_TRUE(live.gate->is_open());
    // The stored plan is the new one: a bridge built from the old plan is refused.
    EXPECT_EQ(registry.desired_for_instance(plan.instance_id, plan.source_id), renamed);
    // Even the control and gate of the running bridge are refused, because the plan passed still
    // has the old name.
    EXPECT_EQ(registry.register_active(plan, live.control, live.gate, AraBridgeRuntimeStatus::active("a")),
              std::unexpected(std::string("ARA desired plan changed before runtime commit")));
    // The refused registration did no harm: the kept bridge still answers captures.
    EXPECT_EQ(expect_captured(registry.capture_raw_archive("a", std::chrono::milliseconds{10})).archive, archive_of(8));

    AraBridgeDesiredPlan moved = renamed;
    moved.audio_clip_id = "clip-other";
    const AraBridgeConfigureResult released = registry.configure(compiled_all({moved}));
    EXPECT_EQ(released.released_sources, std::vector<AudioSourceId>{plan.source_id});
    EXPECT_FALSE(live.gate->is_open());
    // The binding is still wanted but has no bridge for its new plan, so it goes back to
    // connecting.
    EXPECT_EQ(released.statuses, std::vector<AraBridgeRuntimeStatus>{AraBridgeRuntimeStatus::connecting("a")});
}

// Covers the four ways a binding gets its status, all in one configure call.
TEST(AraBridgeConfigure, AKeptBridgeReportsActiveUnlessItsPlanCarriesAnotherStatus) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan a = plan_for("a");
    AraBridgeDesiredPlan b = plan_for("b");
    const AraBridgeDesiredPlan waiting = plan_for("c");
    (void)registry.configure(compiled_all({a, b, waiting}));
    const LiveBridge live_a = register_bridge(registry, a);
    const LiveBridge live_b = register_bridge(registry, b);

    // Only the initial status changes, which must not cost "b" its bridge.
    b.initial_status = AraBridgeRuntimeStatus::degraded(
        "b", AraBridgeReasonCode::ArchiveIncompatible,
        "ARA archive uses an unsupported payload schema; a fresh document will be opened");
    std::vector<AraBridgeCompiledBinding> bindings = compiled_all({a, b, waiting});
    // Goes in at index 1, between "a" and "b". It has a status but no plan, so no bridge could
    // ever be built for it, yet it must still show up in its place.
    bindings.insert(bindings.begin() + 1, AraBridgeCompiledBinding{
                                              AraBridgeRuntimeStatus::degraded("x", AraBridgeReasonCode::InvalidBinding,
                                                                               "ARA bridge AudioTrack does not exist"),
                                              std::nullopt});
    const AraBridgeConfigureResult result = registry.configure(std::move(bindings));

    EXPECT_TRUE(result.released_sources.empty());
    // "a" is kept and its plan has no status, so it is active; "x" shows its compiled status; "b"
    // is kept but its plan's status wins; "c" has no bridge yet and is connecting.
    const std::vector<AraBridgeRuntimeStatus> expected{AraBridgeRuntimeStatus::active("a"),
                                                       AraBridgeRuntimeStatus::degraded(
                                                           "x", AraBridgeReasonCode::InvalidBinding,
                                                           "ARA bridge AudioTrack does not exist"),
                                                       *b.initial_status, AraBridgeRuntimeStatus::connecting("c")};
    EXPECT_EQ(result.statuses, expected);
    // The stored list must match the returned one, or later status events would tell a different
    // story.
    EXPECT_EQ(registry.statuses(), expected);
}

// When not all archives fit, those already held by kept bridges go in first, then those from plans
// by binding id. An archive that does not fit is left out without making configure fail.
TEST(AraBridgeConfigure, TheLastGoodBudgetKeepsSurvivorsFirstThenTheSmallerBindingIds) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeRawArchive archive_a = archive_of(40 * kMiB, 'a');
    const AraBridgeRawArchive archive_b = archive_of(40 * kMiB, 'b');
    const AraBridgeDesiredPlan a = plan_for("a", archive_a);
    const AraBridgeDesiredPlan b = plan_for("b", archive_b);

    // Seeded from the plans in byte order of binding id: "a" fits, "b" no longer does.
    (void)registry.configure(compiled_all({b, a}));
    // "b" is listed first, yet "a" gets the room: 40 MiB is used, and adding "b" would make 80.
    EXPECT_EQ(registry.last_good_bytes(), 40 * kMiB);
    const auto seeded = registry.capture_raw_archive("a", std::chrono::milliseconds{10});
    ASSERT_TRUE(std::holds_alternative<capture::LastGood>(seeded));
    EXPECT_EQ(std::get<capture::LastGood>(seeded).archive.bytes, archive_a.bytes); // shared, not copied
    // Being left out of the cache looks to the caller just like having no archive at all.
    EXPECT_EQ(registry.capture_raw_archive("b", std::chrono::milliseconds{10}),
              unavailable("ARA bridge runtime is not active", false));

    // Both kept: the surviving "a" keeps its archive and "b" still does not fit.
    (void)register_bridge(registry, a);
    (void)register_bridge(registry, b);
    (void)registry.configure(compiled_all({a, b}));
    EXPECT_EQ(registry.last_good_bytes(), 40 * kMiB);

    // A survivor's committed archive comes before a plan's stored one, whatever the ids.
    (void)registry.reset();
    // Starts over with plans that carry no archives, so that "b" can fill the cache by a commit
    // before "a" has anything to offer.
    const AraBridgeDesiredPlan b_without = plan_for("b");
    (void)registry.configure(compiled_all({plan_for("a"), b_without}));
    EXPECT_EQ(registry.last_good_bytes(), 0U);
    LiveBridge live_b = register_bridge(registry, b_without, archive_b);
    const capture::Captured fresh = expect_captured(registry.capture_raw_archive("b", std::chrono::milliseconds{10}));
    ASSERT_TRUE(registry.accept_raw_archive("b", fresh.ticket, fresh.archive));
    (void)registry.configure(compiled_all({plan_for("a", archive_a), plan_for("b", archive_b)}));
    // Now the 40 MiB belong to "b", whose committed archive was kept first; the one in the plan of
    // "a" no longer fits, although its id is smaller.
    EXPECT_EQ(registry.last_good_bytes(), 40 * kMiB);
    EXPECT_EQ(registry.capture_raw_archive("a", std::chrono::milliseconds{10}),
              unavailable("ARA bridge runtime is not active", false));
    // The plan of "b" gained a stored archive in this configure, and that alone does not release
    // the bridge.
    EXPECT_TRUE(live_b.gate->is_open());
}

// Both keys must match: a right instance with a wrong source finds nothing, nor does the reverse.
TEST(AraBridgeConfigure, DesiredPlansAreFoundByInstanceIdAndSourceId) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan plan = plan_for("a");
    (void)registry.configure(compiled_all({plan}));
    EXPECT_EQ(registry.desired_for_instance(plan.instance_id, plan.source_id), plan);
    EXPECT_FALSE(registry.desired_for_instance(plan.instance_id, AudioSourceId{plan.source_id.value + 1}));
    EXPECT_FALSE(registry.desired_for_instance("fx-other", plan.source_id));
}

// Registering checks the plan first, then swaps out any bridge the binding already has and returns
// the source of the old one for the caller to clean up.
TEST(AraBridgeRegister, RefusesAPlanThatChangedAndReplacesTheBridgeOfTheSameBinding) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan plan = plan_for("a");
    const auto gate = std::make_shared<AtomicGatedTransportSink>(std::make_shared<CountingTransportSink>(), true);
    // Nothing is configured yet; a plan that is missing is refused with the same message as one
    // that changed.
    EXPECT_EQ(registry.register_active(plan, std::make_shared<FakeAraBridgeControl>(), gate,
                                       AraBridgeRuntimeStatus::active("a")),
              std::unexpected(std::string("ARA desired plan changed before runtime commit")));
    EXPECT_TRUE(gate->is_open()); // not the registry's: refused, not closed
    EXPECT_TRUE(registry.statuses().empty());

    (void)registry.configure(compiled_all({plan}));
    const LiveBridge first = register_bridge(registry, plan);
    const auto second_control = std::make_shared<FakeAraBridgeControl>();
    const auto second_gate = std::make_shared<AtomicGatedTransportSink>(std::make_shared<CountingTransportSink>());
    const AraBridgeRuntimeStatus degraded =
        AraBridgeRuntimeStatus::degraded("a", AraBridgeReasonCode::ArchiveCorrupt, "corrupt");
    // The returned source is that of the bridge just replaced, here the same as the new one's.
    EXPECT_EQ(registry.register_active(plan, second_control, second_gate, degraded),
              (std::vector<AudioSourceId>{plan.source_id}));
    EXPECT_FALSE(first.gate->is_open());
    // The status passed in is stored as given; a bridge may be registered and still be degraded.
    EXPECT_EQ(registry.statuses(), std::vector<AraBridgeRuntimeStatus>{degraded});
    (void)registry.capture_raw_archive("a", std::chrono::milliseconds{10});
    EXPECT_EQ(first.control->store_calls(), 0U);
    // The capture reached the new control alone, so the old one is no longer used.
    EXPECT_EQ(second_control->store_calls(), 1U);
}

// "z" comes before "a" because the list keeps the order of the project, not of the ids.
TEST(AraBridgeStatuses, FollowTheProjectOrderAndSetStatusReplaces) {
    AraBridgeRuntimeRegistry registry;
    (void)registry.configure(compiled_all({plan_for("z"), plan_for("a")}));
    registry.set_status(AraBridgeRuntimeStatus::degraded("a", AraBridgeReasonCode::PluginUnavailable, "gone"));
    // A status for a binding that is not configured is dropped and adds no entry.
    registry.set_status(AraBridgeRuntimeStatus::active("not-configured"));
    EXPECT_EQ(registry.statuses(),
              (std::vector<AraBridgeRuntimeStatus>{
                  AraBridgeRuntimeStatus::connecting("z"),
                  AraBridgeRuntimeStatus::degraded("a", AraBridgeReasonCode::PluginUnavailable, "gone")}));
}

// Disabling only stops transport requests. The bridges stay registered, and the returned list
// records which gates were open, which is what reopen_ara_gates needs to restore them.
TEST(AraBridgeTeardown, DisablingClosesGatesAndKeepsTheBridges) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan a = plan_for("a");
    const AraBridgeDesiredPlan b = plan_for("b");
    (void)registry.configure(compiled_all({a, b}));
    const LiveBridge live_a = register_bridge(registry, a, archive_of(4));
    const LiveBridge live_b = register_bridge(registry, b);

    const std::vector<AudioSourceId> only_a{a.source_id};
    const std::vector<DisabledAraTransportGate> disabled = registry.disable_sources(only_a);
    ASSERT_EQ(disabled.size(), 1U);
    EXPECT_EQ(disabled[0].gate, live_a.gate);
    // Holds the state from before the call; the gate itself is closed by now.
    EXPECT_TRUE(disabled[0].was_enabled);
    EXPECT_FALSE(live_a.gate->is_open());
    EXPECT_TRUE(live_b.gate->is_open());
    (void)expect_captured(registry.capture_raw_archive("a", std::chrono::milliseconds{10}));

    const std::vector<DisabledAraTransportGate> all = registry.disable_all();
    ASSERT_EQ(all.size(), 2U);
    for (const DisabledAraTransportGate& gate : all) {
        // "a" was closed by the first call, so only "b" counts as enabled. Reopening from this
        // list would open "b" and leave "a" shut.
        EXPECT_EQ(gate.was_enabled, gate.gate == live_b.gate);
        EXPECT_FALSE(gate.gate->is_open());
    }
}

// Removal drops the bridge but not the wish for one, so the binding can be given a new bridge
// without another configure.
TEST(AraBridgeTeardown, RemovingASourceReturnsItsBindingToThePlansStatus) {
    AraBridgeRuntimeRegistry registry;
    const AraBridgeDesiredPlan a = plan_for("a", archive_of(4));
    AraBridgeDesiredPlan b = plan_for("b");
    b.initial_status = AraBridgeRuntimeStatus::degraded("b", AraBridgeReasonCode::ArchiveCorrupt, "corrupt");
    (void)registry.configure(compiled_all({a, b}));
    const LiveBridge live_a = register_bridge(registry, a);
    const LiveBridge live_b = register_bridge(registry, b);

    // The last id belongs to no bridge; it must be passed over and not show up in the result.
    const std::vector<AudioSourceId> sources{a.source_id, b.source_id, AudioSourceId{1}};
    std::vector<AudioSourceId> removed = registry.remove_sources(sources);
    std::sort(removed.begin(), removed.end());
    std::vector<AudioSourceId> expected{a.source_id, b.source_id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    EXPECT_FALSE(live_a.gate->is_open());
    EXPECT_FALSE(live_b.gate->is_open());
    // "a" has no status in its plan and falls back to connecting, while "b" returns to the one its
    // plan carries.
    EXPECT_EQ(registry.statuses(),
              (std::vector<AraBridgeRuntimeStatus>{AraBridgeRuntimeStatus::connecting("a"), *b.initial_status}));
    // Still wanted: the plan and the last-good archive stay.
    EXPECT_EQ(registry.desired_for_instance(a.instance_id, a.source_id), a);
    EXPECT_EQ(registry.last_good_bytes(), 4U);
    // The plans are still there, but no bridge is left, so a second removal has nothing to return.
    EXPECT_TRUE(registry.remove_sources(sources).empty());
}

// Reset hands back the sources and leaves a registry that can be used again; destruction must
// close the gates without any call.
TEST(AraBridgeTeardown, ResetAndDestructionCloseEveryGate) {
    const AraBridgeDesiredPlan a = plan_for("a", archive_of(4));
    // Held outside the block so the gate outlives the registry and can be checked after its
    // destructor has run.
    std::shared_ptr<AtomicGatedTransportSink> gate;
    {
        AraBridgeRuntimeRegistry registry;
        (void)registry.configure(compiled_all({a}));
        const LiveBridge live = register_bridge(registry, a);
        EXPECT_EQ(registry.reset(), std::vector<AudioSourceId>{a.source_id});
        EXPECT_FALSE(live.gate->is_open());
        EXPECT_TRUE(registry.statuses().empty());
        EXPECT_FALSE(registry.desired_for_instance(a.instance_id, a.source_id));
        EXPECT_EQ(registry.last_good_bytes(), 0U);

        (void)registry.configure(compiled_all({a}));
        gate = register_bridge(registry, a).gate;
        // Shows the gate was open just before the block ends, so the closed state seen afterwards
        // comes from the destructor.
        EXPECT_TRUE(gate->is_open());
    }
    EXPECT_FALSE(gate->is_open());
}

} // namespace
