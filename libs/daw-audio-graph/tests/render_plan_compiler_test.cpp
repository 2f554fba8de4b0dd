/*
 * Drives the compiler that turns registered sources, tracks, folders, returns and effect chains
 * into a render plan, then inspects the plan's entries and latency tables. Sources on a track can
 * share a bus owner, whose chain, sends and taps apply to the whole bus and are finished by the
 * last member rendered. Order matters in two ways: upstream sources must render before those that
 * listen to them, and otherwise entries follow ascending ids. Latency is summed along each path,
 * and the shortfall against the slowest path becomes an entry's compensation. The tests change the
 * compiler first and call compile afterwards, since a plan is a result and does not follow later
 * changes.
 */
#include "daw/audio_graph/render_plan_compiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace daw::audio_graph {
namespace {

// Lets the tests write 5_id for a source id, which keeps ids apart from latencies and indices in
// the calls below.
constexpr AudioSourceId operator""_id(unsigned long long v) { return AudioSourceId{v}; }

// Returns a reference into the plan, so the plan must be a named object that outlives the use and
// not a temporary passed straight in.
const RenderPlanEntry& entry_of(const CompiledMixerGraph& plan, AudioSourceId id) {
    auto it = std::find_if(plan.entries.begin(), plan.entries.end(),
                           [id](const RenderPlanEntry& e) { return e.source == id; });
    EXPECT_NE(it, plan.entries.end()) << "no entry for " << id.display();
    return *it;
}

std::vector<AudioSourceId> order_of(const CompiledMixerGraph& plan) {
    std::vector<AudioSourceId> ids;
    for (const RenderPlanEntry& e : plan.entries) ids.push_back(e.source);
    return ids;
}

// With nothing to render, the floor of 77 alone sets the plan's maximum latency. The return table
// still has 16 zeros, one for each return, so it can be indexed without checking whether a return
// has effects.
TEST(RenderPlanCompiler, EmptyCompilerGivesEmptyPlanWithFloorAsMaximum) {
    RenderPlanCompiler compiler(16, 16);
    compiler.set_latency_floor_samples(77);
    const CompiledMixerGraph plan = compiler.compile();
    EXPECT_TRUE(plan.entries.empty());
    EXPECT_TRUE(plan.source_latency_samples.empty());
    EXPECT_TRUE(plan.folder_latency_samples.empty());
    EXPECT_EQ(plan.return_latency_samples, std::vector<std::uint32_t>(16, 0));
    EXPECT_EQ(plan.max_return_latency_samples, 0u);
    EXPECT_EQ(plan.max_latency_samples, 77u);
}

// Track T has signal path O (O is also registered to T; chain 64 + bypassed 128),
// clip C on T with its own 32-sample slot, instrument I on another track.
TEST(RenderPlanCompiler, BusMembersInheritTheOwnerChainAndAlignToTheSlowestPath) {
    const AudioSourceId c{10}, i{20}, o{30};
    RenderPlanCompiler compiler(16, 16);
    compiler.add_source(c, 0, false);
    compiler.add_source(i, 0, true);
    compiler.add_source(o, 0, false);
    // The last argument is the bus owner: c sums into o's bus, and o is registered as the owner of
    // itself.
    compiler.register_source_track(c, "T", o);
    compiler.register_source_track(o, "T", o);
    compiler.register_instrument_source_track("U", 99_id, i);
    ASSERT_TRUE(compiler.append_source_effect(o, 64));
    ASSERT_TRUE(compiler.append_source_effect(o, 128));
    // Bypasses the second slot, the one of 128 samples; slot indices start at 0.
    ASSERT_TRUE(compiler.set_source_effect_bypassed(o, 1, true));
    ASSERT_TRUE(compiler.append_source_effect(c, 32));

    const CompiledMixerGraph plan = compiler.compile();
    EXPECT_EQ(order_of(plan), (std::vector<AudioSourceId>{c, i, o}));
    const RenderPlanEntry& ce = entry_of(plan, c);
    EXPECT_TRUE(ce.apply_source_chain);
    EXPECT_TRUE(ce.has_track_bus_owner);
    EXPECT_EQ(ce.track_bus_owner, o);
    // The bus is finished by its last member in render order, which is o with id 30, not c with id
    // 10.
    EXPECT_FALSE(ce.finalizes_track_bus);
    const RenderPlanEntry& ie = entry_of(plan, i);
    EXPECT_FALSE(ie.has_track_bus_owner);
    EXPECT_FALSE(ie.apply_source_chain);
    const RenderPlanEntry& oe = entry_of(plan, o);
    EXPECT_FALSE(oe.apply_source_chain) << "the owner's chain runs at bus finalisation";
    EXPECT_TRUE(oe.finalizes_track_bus);

    // c has its own 32 plus the owner's active 64, which gives 96. The bypassed slot of 128 adds
    // nothing to this table.
    EXPECT_EQ(plan.source_latency_samples.at(c), 96u);
    EXPECT_EQ(plan.source_latency_samples.at(i), 0u);
    EXPECT_EQ(plan.source_latency_samples.at(o), 64u);
    // The bypassed 128 still counts where the mix aligns: T's members wait for it.
    EXPECT_EQ(plan.max_latency_samples, 224u);
    // Compensation is the maximum less the entry's own latency. The maximum is c's full path, 32 +
    // 64 + 128 = 224, so c waits 224 - 96 = 128, the instrument 224 - 0 = 224 and o 224 - 64 =
    // 160.
    EXPECT_EQ(ce.compensation_frames, 128u);
    EXPECT_EQ(ie.compensation_frames, 224u);
    EXPECT_EQ(oe.compensation_frames, 160u);
}

TEST(RenderPlanCompiler, UpstreamTrackRendersFirstAndPassesItsLatencyOn) {
    RenderPlanCompiler compiler(16, 16);
    // Source 5 listens to track "up", whose signal path 50 has latency 40; source
    // 5 has a plug-in input too, which a track input hides.
    compiler.add_source(50_id, 40, false);
    compiler.declare_track_signal_path("up", 50_id);
    compiler.add_source(5_id, 3, false);
    compiler.set_track_input(5_id, GraphInput::track("up"), true, 3, false, false);
    compiler.set_plugin_audio_input(5_id, GraphInput::track("nowhere"));
    const CompiledMixerGraph plan = compiler.compile();
    // By id alone 5 would come first; it is moved behind 50 because it listens to that source's
    // track.
    EXPECT_EQ(order_of(plan), (std::vector<AudioSourceId>{50_id, 5_id}));
    // Its own input latency of 3 plus the 40 of the upstream source.
    EXPECT_EQ(plan.source_latency_samples.at(5_id), 43u);
    EXPECT_EQ(plan.folder_latency_samples.at(5_id), 0u) << "folder latency of the upstream is not inherited";
}

// Track "a" plays clips 10 and 30 on its bus 100, which carries the tap a
// track input registers for "a"; source 20 takes "a"'s output, so it follows
// the whole bus, whatever the ids, and the slower clip's latency.
TEST(RenderPlanCompiler, ATrackOutputIsTheWholeBusOfTheTrackItNames) {
    RenderPlanCompiler compiler(16, 16);
    const AudioSourceId owner{100};
    compiler.add_source(10_id, 0, false);
    compiler.add_source(30_id, 7, false);
    compiler.register_source_track(10_id, "a", owner);
    compiler.register_source_track(30_id, "a", owner);
    // The owner 100 is not added as a source and gets no entry, so its tap has to be carried by
    // the member that finishes the bus.
    compiler.register_track_tap(owner);
    compiler.add_source(20_id, 0, false);
    compiler.set_track_input(20_id, GraphInput::track("a"), true, 0, false, false);
    const CompiledMixerGraph plan = compiler.compile();
    // Without the track input the ids would give 10, 20, 30. Source 20 has to wait for 30, because
    // only then is the bus of "a" complete.
    EXPECT_EQ(order_of(plan), (std::vector<AudioSourceId>{10_id, 30_id, 20_id}));
    const RenderPlanEntry& last = entry_of(plan, 30_id);
    EXPECT_TRUE(last.finalizes_track_bus);
    EXPECT_EQ(last.track_tap_sources, (std::vector<AudioSourceId>{owner}));
    // The bus is as late as its slowest clip, so 20 inherits 7 from clip 30 and not 0 from clip
    // 10.
    EXPECT_EQ(plan.source_latency_samples.at(20_id), 7u);
}

TEST(RenderPlanCompiler, TopologicalSortVisitsEveryUpstreamOfAnId) {
    // 4 follows 3 and 1, 3 follows 2; 5 and 1 follow each other (a loop, broken).
    const std::vector<AudioSourceId> ids{4_id, 5_id, 3_id, 2_id, 1_id};
    auto upstreams = [](AudioSourceId id, std::vector<AudioSourceId>& out) {
        if (id == 4_id) out = {3_id, 1_id};
        if (id == 3_id) out = {2_id};
        if (id == 5_id) out = {1_id};
        if (id == 1_id) out = {5_id};
    };
    std::vector<AudioSourceId> out;
    topo_sort_by_upstreams(ids, upstreams, out);
    // The walk starts at 4 and goes to 3, then 2, so 2 and 3 come out first. Then 1 asks for 5,
    // whose own upstream 1 is already being visited and is skipped; that breaks the loop and puts
    // 5 before 1. With all its upstreams out, 4 follows, and ids met again later in the list are
    // not repeated.
    EXPECT_EQ(out, (std::vector<AudioSourceId>{2_id, 3_id, 5_id, 1_id, 4_id}));
}

// Two tracks that listen to each other cannot both come first, so the loop must be broken the same
// way on each compile. Starting from the smaller id 7, its upstream 9 is visited first and finds 7
// already in progress; 9 is therefore placed before 7.
TEST(RenderPlanCompiler, MutualTrackInputsCompileOnceEachWithTheSmallerIdLast) {
    RenderPlanCompiler compiler(16, 16);
    compiler.add_source(7_id, 0, false);
    compiler.add_source(9_id, 0, false);
    compiler.declare_track_signal_path("a", 7_id);
    compiler.declare_track_signal_path("b", 9_id);
    compiler.set_track_input(7_id, GraphInput::track("b"), false, 0, false, true);
    compiler.set_track_input(9_id, GraphInput::track("a"), false, 0, false, true);
    // Both sources are added again because passing false as the third argument of set_track_input
    // registers no input source; in TrackInputRegistrationAndClearing such a call removes the
    // existing one. The bindings between the tracks stay.
    compiler.add_source(7_id, 0, false);
    compiler.add_source(9_id, 0, false);
    EXPECT_EQ(order_of(compiler.compile()), (std::vector<AudioSourceId>{9_id, 7_id}));
}

TEST(RenderPlanCompiler, TopologicalSortFollowsChainsAndKeepsGivenOrderOtherwise) {
    // 1 <- 3 <- 4 (4's upstream is 3, 3's is 1); 2 free; 5's upstream not listed.
    const std::vector<AudioSourceId> ids{4_id, 2_id, 5_id, 3_id, 1_id};
    auto upstream = [](AudioSourceId id) -> std::optional<AudioSourceId> {
        if (id == 4_id) return 3_id;
        if (id == 3_id) return 1_id;
        if (id == 5_id) return 77_id;
        return std::nullopt;
    };
    // The output starts with a stale id to show that the sort replaces the contents and does not
    // append.
    std::vector<AudioSourceId> out{42_id};
    topo_sort_by_upstream(ids, upstream, out);
    // Following 4 up to 3 and 1 gives 1, 3, 4. Then 2 and 5 keep their given order: the upstream
    // 77 is not among the ids, so it is neither added nor waited for. By the time 3 and 1 are
    // reached in the list they are already placed.
    EXPECT_EQ(out, (std::vector<AudioSourceId>{1_id, 3_id, 4_id, 2_id, 5_id}));
}

// With no bus to finish, the entry has to do everything itself: it runs its chain, carries the
// sends and is marked as tapped directly, instead of through the tap lists that a bus uses.
TEST(RenderPlanCompiler, SourceWithoutSignalPathCarriesItsOwnChainSendsAndTaps) {
    RenderPlanCompiler compiler(16, 16);
    compiler.add_source(3_id, 0, false);
    compiler.register_track_tap(3_id);
    compiler.register_capture_tap(3_id);
    compiler.set_track_sends(3_id, {RenderSend{0.5f, 2, true}});
    ASSERT_TRUE(compiler.append_source_effect(3_id, 10));
    const CompiledMixerGraph plan = compiler.compile();
    const RenderPlanEntry& e = entry_of(plan, 3_id);
    EXPECT_FALSE(e.has_track_bus_owner);
    EXPECT_TRUE(e.apply_source_chain);
    EXPECT_TRUE(e.has_source_chain);
    EXPECT_TRUE(e.is_track_tap);
    EXPECT_TRUE(e.is_capture_tap);
    EXPECT_EQ(e.sends, (std::vector<RenderSend>{RenderSend{0.5f, 2, true}}));
    EXPECT_EQ(plan.source_latency_samples.at(3_id), 10u);
}

TEST(RenderPlanCompiler, BusFinalisesOnItsLastMemberWhichAloneCarriesTheTapLists) {
    RenderPlanCompiler compiler(16, 16);
    const AudioSourceId owner{100};
    // Added out of order on purpose, so that the ascending order expected below must come from
    // compile. The owner 100 is only a bus here and has no entry.
    for (AudioSourceId s : {AudioSourceId{30}, AudioSourceId{10}, AudioSourceId{20}}) {
        compiler.add_source(s, 0, false);
        compiler.register_source_track(s, "T", owner);
    }
    compiler.register_track_tap(30_id);
    compiler.register_track_tap(10_id);
    compiler.register_capture_tap(20_id);
    // Set on the owner, not on a member, yet each member's entry must show the send.
    compiler.set_track_sends(owner, {RenderSend{1.0f, 0, false}});
    const CompiledMixerGraph plan = compiler.compile();
    ASSERT_EQ(order_of(plan), (std::vector<AudioSourceId>{10_id, 20_id, 30_id}));
    for (AudioSourceId s : {AudioSourceId{10}, AudioSourceId{20}}) {
        const RenderPlanEntry& e = entry_of(plan, s);
        EXPECT_FALSE(e.finalizes_track_bus);
        EXPECT_FALSE(e.is_track_tap) << "members with an owner never tap themselves";
        EXPECT_TRUE(e.track_tap_sources.empty());
        EXPECT_EQ(e.sends.size(), 1u) << "every entry carries its bus's sends";
    }
    const RenderPlanEntry& last = entry_of(plan, 30_id);
    EXPECT_TRUE(last.finalizes_track_bus);
    // Only the finishing entry lists the tapped members, in ascending order, so a maintainer
    // looking for a member's tap must look there and not in the member's own entry.
    EXPECT_EQ(last.track_tap_sources, (std::vector<AudioSourceId>{10_id, 30_id}));
    EXPECT_EQ(last.capture_tap_sources, (std::vector<AudioSourceId>{20_id}));
}

// A host bypass moves nothing: the mix stays aligned to the bypassed
// latency, and the bypassed path's dry signal is delayed by it instead.
TEST(RenderPlanCompiler, BypassedSlotsKeepTheirDelayAsCompensation) {
    RenderPlanCompiler compiler(16, 16);
    compiler.add_source(1_id, 0, false);
    compiler.add_source(2_id, 0, false);
    ASSERT_TRUE(compiler.append_source_effect(1_id, 500));
    ASSERT_TRUE(compiler.append_folder_effect(3, 40));
    compiler.set_source_folder(2_id, 3);
    // Before the bypass source 1 has 500 from its chain and source 2 has 40 from its folder, so
    // the maximum is 500 and source 2 waits 500 - 40 = 460.
    const CompiledMixerGraph playing = compiler.compile();
    ASSERT_TRUE(compiler.set_source_effect_bypassed(1_id, 0, true));
    ASSERT_TRUE(compiler.set_folder_effect_bypassed(3, 0, true));
    const CompiledMixerGraph plan = compiler.compile();
    // The chain stays part of the entry even though its only slot is bypassed.
    EXPECT_TRUE(entry_of(plan, 1_id).apply_source_chain);
    EXPECT_EQ(plan.source_latency_samples.at(1_id), 0u);
    EXPECT_EQ(plan.max_latency_samples, playing.max_latency_samples);
    // With the bypass the source's own latency is 0 while the maximum stays 500, so the dry signal
    // is held back by the full 500. Source 2 loses the folder's 40 in the same way and goes from
    // 460 to 500.
    EXPECT_EQ(entry_of(plan, 1_id).compensation_frames, 500u);
    EXPECT_EQ(entry_of(plan, 2_id).compensation_frames, 500u);
    EXPECT_EQ(entry_of(playing, 2_id).compensation_frames, 460u);
}

// Folder 2 sits in 1, which sits in 0, and the latencies 10, 100 and 1000 are chosen so that the
// sum shows which folders were counted: 1110 means all three.
TEST(RenderPlanCompiler, FolderPathAddsEveryAncestorUnlessTheTrackIsHardwareRouted) {
    RenderPlanCompiler compiler(16, 16);
    ASSERT_TRUE(compiler.append_folder_effect(2, 10));
    ASSERT_TRUE(compiler.append_folder_effect(1, 100));
    ASSERT_TRUE(compiler.append_folder_effect(0, 1000));
    ASSERT_TRUE(compiler.set_folder_parent(2, 1));
    ASSERT_TRUE(compiler.set_folder_parent(1, 0));
    for (AudioSourceId s : {AudioSourceId{1}, AudioSourceId{2}, AudioSourceId{3}}) {
        compiler.add_source(s, 0, false);
        compiler.set_source_folder(s, 2);
    }
    // Sources 2 and 3 cover the two ways of routing to hardware, by track id and by source id.
    // Either one takes the source out of the folder path, although both are still assigned to
    // folder 2.
    compiler.register_source_track(2_id, "routed", 2_id);
    HardwareRenderRouting routes;
    routes.track_ids.insert("routed");
    routes.source_ids.insert(3_id);
    compiler.set_hardware_routes(routes);
    const CompiledMixerGraph plan = compiler.compile();
    EXPECT_EQ(plan.folder_latency_samples.at(1_id), 1110u);
    EXPECT_EQ(plan.folder_latency_samples.at(2_id), 0u);
    EXPECT_EQ(plan.folder_latency_samples.at(3_id), 0u);
    EXPECT_EQ(plan.max_latency_samples, 1110u);
    // With no folder latency of its own, the routed source still aligns to the slowest path and
    // waits the whole 1110.
    EXPECT_EQ(entry_of(plan, 2_id).compensation_frames, 1110u);
}

// The return value and the stored parent are checked separately, because clearing counts as
// success. With 16 folders the valid indices are 0 to 15: a parent of 16 clears the link and
// returns true, while a folder of 16 is refused. In the cycle case folder 2 already has parent 1,
// so making 2 the parent of 1 is refused and folder 1 stays without a parent.
TEST(RenderPlanCompiler, FolderParentRefusesCyclesAndClearsOnSelfOrOutOfRange) {
    struct Case {
        const char* name;
        std::uint8_t folder;
        std::optional<std::uint8_t> parent;
        bool accepted;
        std::optional<std::uint8_t> parent_after;
    };
    // Starting state for every case: folder 2's parent is 1, folder 3's parent is 4.
    const Case cases[] = {
        {"self clears", 3, 3, true, std::nullopt},
        {"out of range parent clears", 3, 16, true, std::nullopt},
        {"no parent clears", 3, std::nullopt, true, std::nullopt},
        {"cycle refused", 1, 2, false, std::nullopt},
        {"folder out of range refused", 16, 0, false, std::nullopt},
        {"plain accepted", 5, 2, true, 2},
    };
    for (const Case& c : cases) {
        // A fresh compiler for each row, so that a parent set by one case cannot decide the next.
        RenderPlanCompiler compiler(16, 16);
        ASSERT_TRUE(compiler.set_folder_parent(2, 1));
        ASSERT_TRUE(compiler.set_folder_parent(3, 4));
        EXPECT_EQ(compiler.set_folder_parent(c.folder, c.parent), c.accepted) << c.name;
        // The row with folder 16 has no element to look at; indexing the parents with it would run
        // past the end.
        if (c.folder < 16) {
            EXPECT_EQ(compiler.folder_parents()[c.folder], c.parent_after) << c.name;
        }
        // None of the cases may disturb a link they do not name, so folder 2 keeps its parent
        // throughout.
        EXPECT_EQ(compiler.folder_parents()[2], std::optional<std::uint8_t>{1}) << c.name;
    }
}

// Sends and folder are set on the member 1 but must also be found under its owner 50, since the
// bus is what gets mixed. The owner is not a source here, so the mirroring cannot depend on that.
TEST(RenderPlanCompiler, SendsAndFoldersOfAMemberAreMirroredToItsBusOwner) {
    RenderPlanCompiler compiler(16, 16);
    compiler.add_source(1_id, 0, false);
    compiler.register_source_track(1_id, "T", 50_id);
    const std::vector<RenderSend> sends{RenderSend{0.25f, 1, false}};
    compiler.set_track_sends(1_id, sends);
    EXPECT_EQ(compiler.track_sends().at(1_id), sends);
    EXPECT_EQ(compiler.track_sends().at(50_id), sends);
    // An empty list erases the entries of both member and owner, instead of storing empty lists.
    compiler.set_track_sends(1_id, {});
    EXPECT_TRUE(compiler.track_sends().empty());

    compiler.set_source_folder(1_id, 4);
    EXPECT_EQ(compiler.source_folders().at(50_id), 4);
    // Folder 16 is out of range and acts as "no folder": the assignment is removed for member and
    // owner alike.
    compiler.set_source_folder(1_id, 16);
    EXPECT_TRUE(compiler.source_folders().empty());
}

// The source is 5 below the limit and its effect adds 10, so the plain sum would pass the limit by
// 5. It must stop at kMaxLatencySamples, and adding a folder or a second return effect on top must
// leave it there and not wrap to a small number.
TEST(RenderPlanCompiler, LatencySumsSaturate) {
    RenderPlanCompiler compiler(16, 16);
    compiler.add_source(1_id, kMaxLatencySamples - 5, false);
    ASSERT_TRUE(compiler.append_source_effect(1_id, 10));
    ASSERT_TRUE(compiler.append_folder_effect(0, kMaxLatencySamples));
    compiler.set_source_folder(1_id, 0);
    ASSERT_TRUE(compiler.append_return_effect(3, kMaxLatencySamples));
    ASSERT_TRUE(compiler.append_return_effect(3, 1));
    const CompiledMixerGraph plan = compiler.compile();
    EXPECT_EQ(plan.source_latency_samples.at(1_id), kMaxLatencySamples);
    EXPECT_EQ(plan.max_latency_samples, kMaxLatencySamples);
    EXPECT_EQ(plan.return_latency_samples[3], kMaxLatencySamples);
    EXPECT_EQ(plan.max_return_latency_samples, kMaxLatencySamples);
}

// Each refusal is reported by a false return, so callers have to check it. Index 16 is one past
// the last return or folder, and id 3 was not added, so it has no chain to append to.
TEST(RenderPlanCompiler, EffectOperationsRefuseInstrumentsMissingChainsAndBadIndices) {
    RenderPlanCompiler compiler(16, 16);
    compiler.add_source(1_id, 0, true);
    compiler.add_source(2_id, 0, false);
    EXPECT_FALSE(compiler.append_source_effect(1_id, 0)) << "instrument";
    EXPECT_FALSE(compiler.append_source_effect(3_id, 0)) << "no chain";
    EXPECT_FALSE(compiler.append_return_effect(16, 0));
    EXPECT_FALSE(compiler.append_folder_effect(16, 0));
    EXPECT_TRUE(compiler.append_master_effect(5));
    // The master chain has one slot, so index 1 is already past its end; index 0 is removed
    // further down and leaves the chain empty.
    EXPECT_FALSE(compiler.remove_master_effect(1));
    EXPECT_FALSE(compiler.set_source_effect_bypassed(2_id, 0, true)) << "empty chain";
    EXPECT_FALSE(compiler.remove_source_effect(1_id, 0));
    EXPECT_FALSE(compiler.set_folder_chain_slots(16, {}));
    EXPECT_TRUE(compiler.remove_master_effect(0));
    EXPECT_TRUE(compiler.master_chain().slots.empty());
}

// Whether the track's id 50 is itself a source decides who represents the track. In idle it is
// not, so the instrument 7 takes over the tap and "T" resolves to 7. In live, 50 was added as a
// source, and both the tap and the lookup stay with it.
TEST(RenderPlanCompiler, InstrumentRegistrationTakesOverTheTrackTapOnlyWhileTheTrackIdRendersNothing) {
    RenderPlanCompiler idle(16, 16);
    idle.register_track_tap(50_id);
    idle.add_source(7_id, 0, true);
    idle.register_instrument_source_track("T", 50_id, 7_id);
    EXPECT_EQ(idle.track_taps(), (std::unordered_set<AudioSourceId>{7_id}));
    EXPECT_EQ(idle.resolve_upstream_track_source("T"), std::optional<AudioSourceId>{7_id});

    RenderPlanCompiler live(16, 16);
    live.register_track_tap(50_id);
    live.add_source(50_id, 0, false);
    live.add_source(7_id, 0, true);
    live.register_instrument_source_track("T", 50_id, 7_id);
    EXPECT_EQ(live.track_taps(), (std::unordered_set<AudioSourceId>{50_id}));
    EXPECT_EQ(live.resolve_upstream_track_source("T"), std::optional<AudioSourceId>{50_id});
    EXPECT_FALSE(live.track_bus_owner(7_id)) << "an instrument never sums into a bus";
}

// Follows one track input through its life: registered with a source, cleared while the binding
// stays, then removed for good. The later calls depend on the state the earlier ones left.
TEST(RenderPlanCompiler, TrackInputRegistrationAndClearing) {
    RenderPlanCompiler compiler(16, 16);
    compiler.register_source_track(9_id, "T", 9_id);
    compiler.set_source_folder(9_id, 1);
    // Registering the input creates source 9 with the latency of 512 and an effect chain; the test
    // does not call add_source itself.
    compiler.set_track_input(9_id, GraphInput::input_port(), true, 512, false, false);
    EXPECT_EQ(compiler.sources().at(9_id).latency_samples, 512u);
    EXPECT_TRUE(compiler.source_chains().contains(9_id));

    // The input source is cleared while the input stays: the binding is kept.
    compiler.set_track_input(9_id, GraphInput::input_port(), false, 0, true, true);
    EXPECT_FALSE(compiler.sources().contains(9_id));
    EXPECT_TRUE(compiler.source_tracks().contains(9_id));
    // The folder assignment goes with the source, even though the track registration and the input
    // binding are kept.
    EXPECT_FALSE(compiler.source_folders().contains(9_id));
    EXPECT_EQ(compiler.track_inputs().at(9_id), GraphInput::input_port());

    // With the last argument false the binding is dropped as well, and the track registration with
    // it.
    compiler.set_track_input(9_id, GraphInput::none(), false, 0, true, false);
    EXPECT_FALSE(compiler.track_inputs().contains(9_id));
    EXPECT_FALSE(compiler.source_tracks().contains(9_id));
}

// Source 4 is the signal path of both "T" and "U". Removing the source leaves its chain and both
// paths in place, so effects survive the source being added again; only removing the signal path
// clears the chain and both tracks' entries.
TEST(RenderPlanCompiler, RemovingASignalPathDropsItsChainAndEveryPathNamingIt) {
    RenderPlanCompiler compiler(16, 16);
    compiler.add_source(4_id, 0, false);
    compiler.register_source_track(4_id, "T", 4_id);
    compiler.declare_track_signal_path("U", 4_id);
    compiler.remove_source(4_id);
    EXPECT_TRUE(compiler.source_chains().contains(4_id)) << "remove_source keeps the chain";
    EXPECT_EQ(compiler.track_signal_paths().size(), 2u);
    compiler.remove_track_signal_path(4_id);
    EXPECT_FALSE(compiler.source_chains().contains(4_id));
    EXPECT_TRUE(compiler.track_signal_paths().empty());
}

// A copy carries over what was set before it, such as the floor of 9, and shares nothing
// afterwards: the effect appended to the copy's source 1 must not appear in the original's chain.
TEST(RenderPlanCompiler, CopiesAreIndependent) {
    RenderPlanCompiler original(16, 16);
    original.add_source(1_id, 0, false);
    original.set_latency_floor_samples(9);
    RenderPlanCompiler copy = original;
    copy.add_source(2_id, 0, false);
    ASSERT_TRUE(copy.append_source_effect(1_id, 3));
    EXPECT_EQ(original.sources().size(), 1u);
    EXPECT_TRUE(original.source_chains().at(1_id).slots.empty());
    EXPECT_EQ(copy.latency_floor_samples(), 9u);
}

} // namespace
} // namespace daw::audio_graph
