// Commands for instrument nodes and plug-in slots where the target or the
// state decides: stale MIDI, the MIDI epoch, mismatched slot counts, unlisted
// nodes, slot kinds that address nothing, and a refused project swap.

#include <gtest/gtest.h>

#include "daw/audio_graph/timeline_pcm_source.hpp"
#include "daw/engine/effect_chain_target.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "engine_rig.hpp"

namespace daw::engine {
namespace {

using namespace testing;
using MC = MasterCommand;
using plugin_api::testing::FakePlugin;
using Kind = GraveyardItem::Kind;

constexpr core::AudioSourceId kNode = 6000_id;

MidiBlockBox block_with_epoch(std::uint64_t epoch, std::uint64_t window_start = 0) {
    return std::make_unique<audio_api::MidiEventBlock>(audio_api::MidiEventBlock::from_events(
        window_start, 256, {audio_api::TimedMidiEvent::note_on(0, 60, 100, 0)}, epoch));
}

// Runs one block on the calling thread; node slot changes may build there.
void block(EngineRig& rig) {
    std::vector<float> device(512, 0.0f);
    daw::testing::AllowAllocation allow;
    rig.engine().process_block(device, 256);
}

struct NodeRig : EngineRig {
    std::shared_ptr<plugin_api::testing::FakePluginProbe> instrument;
    NodeRig() {
        auto fake = FakePlugin::make();
        instrument = fake->probe();
        send(MC::AddInstrumentSource{kNode, std::make_unique<PluginInstrumentNode>(std::move(fake), 4096, "node"),
                                     {"inst"}});
        block(*this);
        (void)graveyard();
    }
    PluginInstrumentNode& node() { return *downcast_plugin_node_mut(mixer(), kNode); }
};

TEST(InstrumentCommands, StaleBlocksAreRetiredUnplayed) {
    struct Case {
        std::uint64_t engine_epoch;
        std::uint64_t block_epoch;
        bool played;
    };
    const std::vector<Case> cases = {{0, 0, true}, {0, 9, true}, {5, 4, false}, {5, 5, true}, {5, 6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.engine_epoch << " / " << c.block_epoch);
        NodeRig rig;
        if (c.engine_epoch != 0) rig.send(MC::AdvanceMidiEpoch{c.engine_epoch});
        rig.send(MC::SubmitInstrumentMidiBlock{kNode, block_with_epoch(c.block_epoch)});
        block(rig);
        EXPECT_EQ(rig.instrument->last_midi_input_count.load(), c.played ? 1u : 0u);
        if (!c.played) {
            EXPECT_EQ(count_kind(rig.graveyard(), Kind::MidiBlock), 1u);
        }
    }
}

TEST(InstrumentCommands, AdvancingTheEpochRetiresPendingBlocksOnlyWhenItGrows) {
    NodeRig rig;
    rig.send(MC::AdvanceMidiEpoch{3});
    block(rig);
    // A block far ahead stays pending in the node.
    rig.send(MC::SubmitInstrumentMidiBlock{kNode, block_with_epoch(3, 1'000'000)});
    rig.send(MC::AdvanceMidiEpoch{3}); // not above: nothing happens
    block(rig);
    EXPECT_EQ(rig.engine().midi_epoch(), 3u);
    EXPECT_EQ(count_kind(rig.graveyard(), Kind::MidiBlock), 0u);

    rig.send(MC::AdvanceMidiEpoch{4});
    block(rig);
    EXPECT_EQ(rig.engine().midi_epoch(), 4u);
    EXPECT_EQ(count_kind(rig.graveyard(), Kind::MidiBlock), 1u);
    EXPECT_EQ(rig.node().take_pending_midi_block(), nullptr);
}

TEST(InstrumentCommands, SlotCommandsThatAddressNothingRetireWhatTheyCarry) {
    struct Case {
        const char* name;
        std::function<MasterCommand()> command;
        std::size_t retired_instances;
        std::size_t processors_after;
    };
    const std::vector<Case> cases = {
        {"MIDI processor at a count the node does not have",
         [] { return MC::AppendPluginSlot{1, false, kNode, FakePlugin::make()}; }, 1, 0},
        {"MIDI processor for an unlisted id", [] { return MC::AppendPluginSlot{0, false, 6001_id, FakePlugin::make()}; },
         1, 0},
        {"MIDI processor at the node's count", [] { return MC::AppendPluginSlot{0, false, kNode, FakePlugin::make()}; },
         0, 1},
        {"effect for a source that does not exist",
         [] { return MC::AppendPluginSlot{0, true, 6001_id, FakePlugin::make()}; }, 1, 0},
        {"removing slot kind 0 does nothing", [] { return MC::RemovePluginSlot{core::PluginSlotKind::instrument(), kNode}; },
         0, 0},
        {"missing processor at another count", [] { return MC::AppendMissingMidiProcessor{2, false, kNode}; }, 0, 0},
        {"missing processor with the effect flag", [] { return MC::AppendMissingMidiProcessor{0, true, kNode}; }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeRig rig;
        rig.send(c.command());
        block(rig);
        EXPECT_EQ(count_kind(rig.graveyard(), Kind::PluginInstance), c.retired_instances);
        EXPECT_EQ(rig.node().midi_processor_count(), c.processors_after);
    }
}

TEST(InstrumentCommands, NodeEffectChainIsTheTargetOfAListedNode) {
    NodeRig rig;
    rig.send(MC::AppendPluginSlot{0, true, kNode, FakePlugin::make()});
    block(rig);
    EXPECT_EQ(rig.node().effect_chain().slot_count(), 1u);
    EXPECT_EQ(rig.mixer().source_chain_mut(kNode)->slot_count(), 0u);
    // Bus targets: master, return 15 and folder 0 resolve; past the folders nothing does.
    EXPECT_EQ(resolve_effect_chain_target_mut(rig.mixer(), {}, AudioSourceId{kMasterBusId}), &rig.mixer().master_chain());
    EXPECT_EQ(resolve_effect_chain_target_mut(rig.mixer(), {}, return_bus_id(15)), &rig.mixer().return_chain(15));
    EXPECT_EQ(resolve_effect_chain_target_mut(rig.mixer(), {}, folder_bus_id(0)), &rig.mixer().folder_chain(0));
    EXPECT_EQ(resolve_effect_chain_target_mut(rig.mixer(), {}, AudioSourceId{kMasterBusId - 33}), nullptr);
}

TEST(InstrumentCommands, RemovingANodeUnlistsItAndRetiresIt) {
    NodeRig rig;
    rig.send(MC::RemoveSource{kNode});
    block(rig);
    EXPECT_TRUE(rig.engine().instrument_nodes().empty());
    const std::vector<GraveyardItem> items = rig.graveyard();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(retired_label(items[0]), "node");
    EXPECT_TRUE(items[0].needs_main_thread_reclaim());
    EXPECT_EQ(rig.instrument->destroy_calls.load(), 0u); // not torn down on the audio thread
}

TEST(InstrumentCommands, ARefusedProjectSwapDestroysTheReplacementsPlugins) {
    mixer::Mixer incoming = EngineRig::initial_mixer();
    auto instrument = FakePlugin::make();
    const auto instrument_probe = instrument->probe();
    (void)incoming.add_source(kNode, std::make_unique<PluginInstrumentNode>(std::move(instrument), 256, "node"));
    auto effect = FakePlugin::make();
    const auto effect_probe = effect->probe();
    incoming.master_chain().append(std::move(effect));
    auto replacement = std::make_unique<ProjectRuntimeReplacement>(ProjectRuntimeReplacement::create(std::move(incoming)));
    replacement->instrument_node_ids.push_back(kNode);

    MasterCommand command = MC::ReplaceProjectRuntime{std::move(replacement)};
    command.destroy_owned_plugins_on_control_thread();
    EXPECT_EQ(instrument_probe->destroy_calls.load(), 1u);
    EXPECT_EQ(effect_probe->destroy_calls.load(), 1u);
    const auto& r = *std::get<MC::ReplaceProjectRuntime>(command.value).replacement;
    EXPECT_TRUE(r.plugins_destroyed);
    EXPECT_TRUE(r.instrument_node_ids.empty());
}

} // namespace
} // namespace daw::engine

namespace daw::engine {
namespace {

using namespace testing;

TEST(ClipSourceCommands, PlacementMovesTheClipAndItsEndSaturates) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    struct Case {
        ClipPlacement placement;
        std::uint64_t window_start;
        bool silent;
    };
    const std::vector<Case> cases = {
        {{1000, 100, 0}, 0, true},
        {{1000, 100, 0}, 1000, false},
        {{1000, 100, 0}, 1099, false},
        {{1000, 100, 0}, 1100, true},
        {{kMax - 10, 100, 0}, kMax - 1, false}, // end at the largest value, not wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window_start);
        EngineRig rig;
        auto pcm = std::make_shared<const std::vector<float>>(std::vector<float>(200, 0.5f));
        rig.send(MasterCommand::AddClipSource{
            7000_id, std::make_unique<audio_graph::TimelinePcmSource>(SourceGainShape{}, "clip", pcm, 0, 100, 0)});
        rig.send(MasterCommand::UpdateClipSource{7000_id, std::nullopt, c.placement});
        std::vector<float> device(512, 0.0f);
        DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256));
        EXPECT_EQ(rig.mixer().get_source_mut(7000_id)->is_silent_for_window(c.window_start, 1), c.silent);
    }
}

// Offset -100 plays the file from clip frame 100 on.
TEST(ClipSourceCommands, ANegativeOffsetStartsTheFileInsideTheClip) {
    EngineRig rig;
    auto pcm = std::make_shared<std::vector<float>>(2 * 400);
    for (std::size_t i = 0; i < 400; ++i) (*pcm)[2 * i] = (*pcm)[2 * i + 1] = float(i + 1);
    rig.send(MasterCommand::AddClipSource{
        7000_id, std::make_unique<audio_graph::TimelinePcmSource>(SourceGainShape{}, "clip", pcm, 0, 100, 0)});
    rig.send(MasterCommand::UpdateClipSource{7000_id, std::nullopt, ClipPlacement{1000, 300, -100}});
    std::vector<float> device(512, 0.0f);
    DAW_EXPECT_NO_ALLOCATION(rig.engine().process_block(device, 256));
    std::vector<float> block(2 * 4, 0.0f);
    rig.mixer().get_source_mut(7000_id)->render(1098, 48000, block);
    EXPECT_EQ(block, (std::vector<float>{0, 0, 0, 0, 1, 1, 2, 2}));
}

} // namespace
} // namespace daw::engine
