// Every master command, sent from the test (control) thread through the queue
// and applied by the simulated audio thread between blocks, with the effect it
// must have and whether it may allocate there.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "daw/audio_graph/timeline_pcm_source.hpp"
#include "daw/engine/effect_chain_target.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "engine_rig.hpp"

namespace daw::engine {
namespace {

using namespace testing;
using MC = MasterCommand;
using plugin_api::testing::FakePlugin;
using plugin_api::testing::FakePluginOptions;
using Kind = GraveyardItem::Kind;

// The ids only have to stay clear of each other and of the others the table uses: 0 for the
// metronome, 5001 for the second source, 6001 to 6008 for the extra instrument nodes and 9000 for
// the swapped-in project's source.
constexpr core::AudioSourceId kSource = 5000_id;
constexpr core::AudioSourceId kPluginNode = 6000_id;
constexpr core::AudioSourceId kMaster{kMasterBusId};

// What the instrument of the case's node heard, shared with the test.
struct Heard {
    // Atomic because the instrument's process callback adds to it on the simulated audio thread
    // while the test thread holds the same object. Nothing resets it, so the count runs on through
    // every case that shares the object.
    std::atomic<std::uint64_t> events{0};
};

// Builds a plug-in with a single parameter, whose id is 7 and whose index is 0. The two differ on
// purpose of use: commands name the parameter by id, while the check of the parameter case reads
// the store by index. Its default of 0 makes any other value a visible change. Without a counter
// no process callback is installed.
std::unique_ptr<plugin_api::PluginInstance> fake(std::string name, std::shared_ptr<Heard> heard = nullptr) {
    FakePluginOptions options;
    options.name = std::move(name);
    options.params = {plugin_api::PluginParamMeta{.id = 7, .name = "p", .unit = "", .default_normalized = 0.0f,
                                                  .step_count = 0, .can_automate = true}};
    if (heard) {
        // The callback captures the shared pointer by value, so the counter lives as long as the
        // plug-in does, wherever the engine ends up destroying it.
        options.process = [heard](plugin_api::PluginProcessBlock& block) -> std::expected<void, plugin_api::PluginProcessError> {
            // Adds the number of events, not of blocks: a block without MIDI adds 0, so the exact
            // counts in the checks do not depend on how many blocks happen to run.
            heard->events.fetch_add(block.midi_input().size());
            return {};
        };
    }
    return FakePlugin::make(std::move(options));
}

// The counter passes through to the plug-in inside the node. Cases that don't look at MIDI leave
// it null and get a node that counts nothing.
std::unique_ptr<PluginInstrumentNode> node(std::shared_ptr<Heard> heard = nullptr) {
    return std::make_unique<PluginInstrumentNode>(fake("Instrument", std::move(heard)), 4096, "node");
}

// One note-on at the start of a 256-frame block, with no note-off. A delivered block therefore
// adds exactly 1 to the counter, and the note stays held afterwards, which the settle case at the
// end of the table depends on.
MidiBlockBox note_block(std::uint64_t epoch = 0) {
    return std::make_unique<audio_api::MidiEventBlock>(audio_api::MidiEventBlock::from_events(
        0, 256, {audio_api::TimedMidiEvent::note_on(0, 60, 100, 0)}, epoch));
}

// The sample buffer holds 2 * 100'000 = 200'000 floats of 0.5 and is shared as const. The gain
// shape is default-constructed, and the clip gain case relies on its gain being 1.0 when the shape
// is retired.
std::unique_ptr<audio_graph::TimelinePcmSource> clip(std::string label) {
    auto pcm = std::make_shared<const std::vector<float>>(std::vector<float>(2 * 100'000, 0.5f));
    return std::make_unique<audio_graph::TimelinePcmSource>(SourceGainShape{}, std::move(label), std::move(pcm), 0,
                                                            100'000, 0);
}

PluginInstrumentNode* node_at(EngineRig& rig, core::AudioSourceId id) { return downcast_plugin_node_mut(rig.mixer(), id); }

// One row of the table. The runner calls setup, lets it take effect, discards what it retired,
// then builds and sends the command, and finally hands check the rig together with the items
// retired since then.
struct CommandCase {
    // Must equal the tag of the command the row builds. Several rows may share a tag to cover
    // different situations of one variant; the runner collects the tags in a set to prove that no
    // variant is left out.
    std::size_t tag;
    const char* name;
    // May be empty, written {} in the table; the runner tests it before the call, since calling an
    // empty std::function throws.
    std::function<void(EngineRig&)> setup;
    // A factory rather than a stored command: commands can own move-only objects such as nodes,
    // clips and MIDI blocks, which a copyable std::function could not hold as captures. It also
    // means the objects are made on the test thread, just before sending.
    std::function<MasterCommand(EngineRig&)> command;
    // Runs after the rig has been stopped. It returns void, so a failed ASSERT inside it leaves
    // only this function: the remaining checks of the row are skipped, but the loop goes on to the
    // next row.
    std::function<void(EngineRig&, const std::vector<GraveyardItem>&)> check;
    // Building on the audio thread is allowed for this command (see the reason in the case).
    bool may_allocate = false;
};

// The label is part of the contract with the cases: those that replace or remove this source look
// for "first" among the retired items.
void add_source(EngineRig& rig) { rig.send(MC::AddSource{kSource, constant("first")}); }
// Two sources for the commands that carry a list of them.
constexpr core::AudioSourceId kSecondSource = 5001_id;
void add_two_sources(EngineRig& rig) {
    add_source(rig);
    rig.send(MC::AddSource{kSecondSource, constant("second")});
}
// The node has no event counter, so this suits only cases that look at the node itself and not at
// what its instrument hears.
void add_node(EngineRig& rig) { rig.send(MC::AddInstrumentSource{kPluginNode, node(), {"inst"}}); }
// Sent in this order so that A ends up in slot 0 and B in slot 1. The cases for bypass, parameter,
// reorder and latency address the slots by these positions.
void add_master_effects(EngineRig& rig) {
    rig.send(MC::AppendPluginSlot{0, true, kMaster, fake("A")});
    rig.send(MC::AppendPluginSlot{0, true, kMaster, fake("B")});
}

// Builds the whole table at once. The objects made first are captured by shared pointer in several
// rows, so they outlive each row's rig and can be read after it has stopped. Through them the
// order of some rows matters.
std::vector<CommandCase> cases() {
    // Shared by the submit, replace and live MIDI rows, which expect totals of 1, 2 and 3. Moving,
    // removing or adding a row that feeds this counter changes what the later ones must expect.
    auto heard = std::make_shared<Heard>();
    // A counter of its own for the settle case, so that its expected total starts from 0 and does
    // not depend on the MIDI rows before it.
    auto settled = std::make_shared<Heard>();
    auto meter = std::make_shared<mixer::Meter>();
    // Room for 65'536 floats. The test keeps its own reference, so the ring can still be read once
    // the writer that the mixer owned is gone.
    auto capture_ring = std::make_shared<core::FloatRing>(1 << 16);
    return {
        {0, "play sets position and state", {}, [](EngineRig&) -> MasterCommand { return MC::TransportPlay{48'000}; },
         [](EngineRig& rig, const auto&) {
             EXPECT_EQ(rig.clock().state(), ClockState::Playing);
             // Only a lower bound, because the audio thread keeps running blocks between applying
             // the command and the stop, and a playing clock moves with them. The next check
             // narrows it: 48'000, 48'256 and 48'512 all pass, 48'100 does not.
             EXPECT_GE(rig.clock().position(), 48'000u);
             EXPECT_EQ((rig.clock().position() - 48'000) % 256, 0u); // advanced by whole blocks
         }},
        {1, "pause keeps the position", [](EngineRig& rig) { rig.send(MC::TransportPlay{1000}); },
         [](EngineRig&) -> MasterCommand { return MC::TransportPause{}; },
         [](EngineRig& rig, const auto&) {
             EXPECT_EQ(rig.clock().state(), ClockState::Paused);
             // The clock may have advanced by some blocks between the play in setup and the pause,
             // so the exact position is unknown; what must not happen is a fall back below the
             // start.
             EXPECT_GE(rig.clock().position(), 1000u);
         }},
        {2, "stop", [](EngineRig& rig) { rig.send(MC::TransportPlay{1000}); },
         [](EngineRig&) -> MasterCommand { return MC::TransportStop{}; },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(rig.clock().state(), ClockState::Stopped); }},
        {3, "seek moves the position, not the state", {}, [](EngineRig&) -> MasterCommand { return MC::TransportSeek{5000}; },
         [](EngineRig& rig, const auto&) {
             // Exact here, unlike after a play: the transport is stopped, so the blocks that run
             // after the seek do not move the clock.
             EXPECT_EQ(rig.clock().position(), 5000u);
             EXPECT_EQ(rig.clock().state(), ClockState::Stopped);
         }},
        {4, "master gain", {}, [](EngineRig&) -> MasterCommand { return MC::SetMasterGain{0.5f}; },
         [](EngineRig& rig, const auto&) { EXPECT_FLOAT_EQ(rig.mixer().strip(kMaster)->gain, 0.5f); }},
        {5, "add source retires the one it replaces", add_source,
         [](EngineRig&) -> MasterCommand { return MC::AddSource{kSource, constant("second")}; },
         [](EngineRig& rig, const auto& items) {
             EXPECT_EQ(rig.mixer().get_source_mut(kSource)->debug_label(), "second");
             // The exact count works because the runner has already discarded what setup retired.
             // The order is fixed too: the source comes first, the plan second, and the size must
             // be asserted before either is indexed.
             ASSERT_EQ(items.size(), 2u); // the replaced source and the replaced plan
             EXPECT_EQ(retired_label(items[0]), "first");
             EXPECT_EQ(items[1].kind(), Kind::RenderPlan);
         }},
        {5, "add source under a new id", {}, [](EngineRig&) -> MasterCommand { return MC::AddSource{kSource, constant("new")}; },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(rig.mixer().get_source_mut(kSource)->debug_label(), "new"); }},
        {6, "register source track", add_source,
         [](EngineRig&) -> MasterCommand { return MC::RegisterSourceTrack{kSource, "t1"}; },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(rig.mixer().source_track(kSource), "t1"); }},
        {6, "register a long track id on a new source", {},
         [](EngineRig&) -> MasterCommand {
             // At 44 characters the id is too long for the small-string buffer of the common
             // standard libraries, so copying it would need the heap. As the row does not allow
             // allocation, it fails if the audio thread makes such a copy.
             return MC::RegisterSourceTrack{kSource, "3f2c8a1e-5b7d-4c1a-9e0f-track-with-a-long-id"};
         },
         [](EngineRig& rig, const auto&) {
             EXPECT_EQ(rig.mixer().source_track(kSource), "3f2c8a1e-5b7d-4c1a-9e0f-track-with-a-long-id");
             // No source was added in setup, so this shows that registering alone creates the
             // track's bus buffer. The owner gain, pan, mute and solo cases build on the same
             // behaviour.
             EXPECT_TRUE(rig.mixer().has_track_bus_buffer(track_input_source_id("3f2c8a1e-5b7d-4c1a-9e0f-track-with-a-long-id")));
         }},
        {7, "unregister source track",
         [](EngineRig& rig) {
             add_source(rig);
             rig.send(MC::RegisterSourceTrack{kSource, "t1"});
         },
         [](EngineRig&) -> MasterCommand { return MC::UnregisterSourceTrack{kSource}; },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(rig.mixer().source_track(kSource), std::nullopt); }},
        {8, "remove source retires it", add_source, [](EngineRig&) -> MasterCommand { return MC::RemoveSource{kSource}; },
         [](EngineRig& rig, const auto& items) {
             EXPECT_EQ(rig.mixer().get_source_mut(kSource), nullptr);
             // Stops the check before items[0] is read from an empty vector. The removed source
             // must be the first thing retired.
             ASSERT_FALSE(items.empty());
             EXPECT_EQ(retired_label(items[0]), "first");
         }},
        {9, "remove track signal path retires it",
         [](EngineRig& rig) {
             add_source(rig);
             rig.send(MC::RegisterSourceTrack{kSource, "t1"});
         },
         [](EngineRig&) -> MasterCommand { return MC::RemoveTrackSignalPath{track_input_source_id("t1")}; },
         [](EngineRig& rig, const auto& items) {
             EXPECT_EQ(count_kind(items, Kind::TrackSignalPath), 1u);
             // The path must be both handed back, as the one counted item, and gone from the
             // mixer. Looking at only one of the two would miss a path that is retired but still
             // in use, or dropped without being retired.
             EXPECT_FALSE(rig.mixer().has_track_bus_buffer(track_input_source_id("t1")));
         }},
        {10, "clip gain shape swapped, old shape retired",
         [](EngineRig& rig) { rig.send(MC::AddClipSource{kSource, clip("clip")}); },
         [](EngineRig&) -> MasterCommand {
             // The new shape differs from the clip's default in its gain, 0.25 against 1.0, so the
             // check can tell which of the two came back.
             SourceGainShape quieter;
             quieter.gain = 0.25f;
             return MC::UpdateClipSource{kSource, std::move(quieter), {}};
         },
         [](EngineRig&, const auto& items) {
             ASSERT_EQ(count_kind(items, Kind::ClipGainShape), 1u);
             // The shape is expected as the first item. std::get throws if items[0] holds another
             // kind, so a change in the order of retirement shows up here rather than as a wrong
             // gain.
             const auto& old = std::get<SourceGainShape>(items[0].payload());
             EXPECT_FLOAT_EQ(old.gain, 1.0f);
         }},
        {11, "add clip source", {}, [](EngineRig&) -> MasterCommand { return MC::AddClipSource{kSource, clip("clip")}; },
         [](EngineRig& rig, const auto&) {
             ASSERT_NE(rig.mixer().get_source_mut(kSource), nullptr);
             EXPECT_EQ(rig.mixer().get_source_mut(kSource)->debug_label(), "clip");
         }},
        {12, "configure metronome replaces source 0", {},
         [](EngineRig&) -> MasterCommand { return MC::ConfigureMetronome{true, 3, 90.0f, false, nullptr}; },
         [](EngineRig& rig, const auto& items) {
             auto* metronome = dynamic_cast<Metronome*>(rig.mixer().get_source_mut(0_id));
             ASSERT_NE(metronome, nullptr);
             EXPECT_TRUE(metronome->settings().enabled);
             EXPECT_EQ(metronome->settings().beats_per_bar, 3u);
             // One beat at 90 beats per minute lasts 60 / 90 of a second, which at 48'000 samples
             // per second is 32'000 samples.
             EXPECT_EQ(metronome->beat_period(), 32'000u);
             EXPECT_EQ(metronome->sample_rate(), EngineRig::kRate);
             // Setup is empty, so the retired metronome is the one the rig starts with. at()
             // throws on an empty list, where [] would be undefined behaviour.
             EXPECT_EQ(retired_label(items.at(0)), "metronome");
         }},
        {13, "sample rate", {}, [](EngineRig&) -> MasterCommand { return MC::SetSampleRate{44'100}; },
         [](EngineRig& rig, const auto& items) {
             EXPECT_EQ(rig.clock().sample_rate(), 44'100u);
             auto* metronome = dynamic_cast<Metronome*>(rig.mixer().get_source_mut(0_id));
             ASSERT_NE(metronome, nullptr);
             // The clock and the metronome each hold a sample rate, and both must follow the
             // command; otherwise the beats would be timed at a different rate from the transport.
             EXPECT_EQ(metronome->sample_rate(), 44'100u);
             // The metronome is replaced on a rate change, as the retired one below shows, so its
             // settings have to be carried over. It was disabled before and must not start
             // clicking.
             EXPECT_FALSE(metronome->settings().enabled);
             EXPECT_EQ(retired_label(items.at(0)), "metronome");
         }},
        {14, "add instrument source lists the node", {},
         [](EngineRig&) -> MasterCommand { return MC::AddInstrumentSource{kPluginNode, node(), {"inst"}}; },
         [](EngineRig& rig, const auto&) {
             EXPECT_NE(node_at(rig, kPluginNode), nullptr);
             // Compares the whole list, so it also fails if the node is entered twice.
             EXPECT_EQ(rig.engine().instrument_nodes(), std::vector<core::AudioSourceId>{kPluginNode});
         }},
        {14, "a ninth instrument node grows the node list",
         [](EngineRig& rig) {
             // Uses ids 6001 to 6008, leaving kPluginNode itself free for the ninth node. These
             // eight are added during setup, whose allocations the runner discards, so just the
             // step from eight to nine is under test.
             for (std::uint64_t i = 1; i <= 8; ++i) rig.send(MC::AddInstrumentSource{core::AudioSourceId{kPluginNode.value + i}, node(), {}});
         },
         [](EngineRig&) -> MasterCommand { return MC::AddInstrumentSource{kPluginNode, node(), {"inst"}}; },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(rig.engine().instrument_nodes().size(), 9u); },
         true /* the node list grows past its reserve of 8 */},
        {15, "append effect to the master chain", {},
         [](EngineRig&) -> MasterCommand { return MC::AppendPluginSlot{0, true, kMaster, fake("A")}; },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(rig.mixer().master_chain().slot_count(), 1u); }},
        {16, "append missing MIDI processor", add_node,
         [](EngineRig&) -> MasterCommand { return MC::AppendMissingMidiProcessor{0, false, kPluginNode}; },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(node_at(rig, kPluginNode)->midi_processor_count(), 1u); }},
        {17, "remove effect retires the instance", add_master_effects,
         [](EngineRig&) -> MasterCommand { return MC::RemovePluginSlot{core::PluginSlotKind::effect(0), kMaster}; },
         [](EngineRig& rig, const auto& items) {
             // Of the two effects one stays. The removed instance has to come back as an item,
             // because destroying it on the audio thread would free memory there and the runner
             // would report it.
             EXPECT_EQ(rig.mixer().master_chain().slot_count(), 1u);
             EXPECT_EQ(count_kind(items, Kind::PluginInstance), 1u);
         }},
        {18, "submitted MIDI block reaches the instrument",
         [heard](EngineRig& rig) { rig.send(MC::AddInstrumentSource{kPluginNode, node(heard), {"inst"}}); },
         [](EngineRig&) -> MasterCommand { return MC::SubmitInstrumentMidiBlock{kPluginNode, note_block()}; },
         [heard](EngineRig&, const auto&) { EXPECT_EQ(heard->events.load(), 1u); }},
        {19, "replacing MIDI block reaches the instrument",
         [heard](EngineRig& rig) { rig.send(MC::AddInstrumentSource{kPluginNode, node(heard), {"inst"}}); },
         [](EngineRig&) -> MasterCommand { return MC::ReplaceInstrumentMidiBlock{kPluginNode, note_block()}; },
         [heard](EngineRig&, const auto&) { EXPECT_EQ(heard->events.load(), 2u); }},
        {20, "live MIDI reaches the instrument, its block is retired",
         [heard](EngineRig& rig) { rig.send(MC::AddInstrumentSource{kPluginNode, node(heard), {"inst"}}); },
         [](EngineRig&) -> MasterCommand { return MC::EnqueueLiveMidiBlock{kPluginNode, note_block()}; },
         [heard](EngineRig&, const auto& items) {
             // The running total of three rows: 1 from the submitted block, 1 from the replacing
             // block and 1 from this live block.
             EXPECT_EQ(heard->events.load(), 3u);
             EXPECT_EQ(count_kind(items, Kind::MidiBlock), 1u);
         }},
        {21, "advance MIDI epoch", {}, [](EngineRig&) -> MasterCommand { return MC::AdvanceMidiEpoch{5}; },
         [](EngineRig& rig, const auto&) {
             EXPECT_EQ(rig.engine().midi_epoch(), 5u);
             // The queue keeps an epoch of its own beside the engine's. Both must read 5 once the
             // command has been sent and applied.
             EXPECT_EQ(rig.queue().queued_midi_epoch(), 5u);
         }},
        {22, "process timeline swapped, old one retired", {},
         [](EngineRig&) -> MasterCommand {
             // The factory's result is dereferenced without a test, which is fine only as long as
             // these default maps are accepted. Revision 7 is simply different from the 0 of the
             // timeline the rig starts with.
             return MC::SetProcessTimeline{*transport::ProcessTimeline::new_with_revision(
                 7, transport::TempoMap(), transport::TimeSignatureMap(), std::nullopt)};
         },
         [](EngineRig& rig, const auto& items) {
             EXPECT_EQ(rig.mixer().timeline_mut().revision(), 7u);
             ASSERT_EQ(count_kind(items, Kind::ProcessTimeline), 1u);
             EXPECT_EQ(std::get<transport::ProcessTimeline>(items[0].payload()).revision(), 0u);
         }},
        {23, "bypass an effect slot", add_master_effects,
         [](EngineRig&) -> MasterCommand { return MC::SetPluginBypassed{true, core::PluginSlotKind::effect(1), kMaster}; },
         [](EngineRig& rig, const auto&) {
             // The lambda is called on the spot to keep the allocation permit as short as
             // possible: it ends when the list has been fetched, and the checks after it run
             // without it.
             const auto slots = [&] {
                 daw::testing::AllowAllocation allow;
                 return rig.mixer().master_chain().latency_slots();
             }();
             // Slot 0 is checked as well, to show that the command touches just the slot it names.
             EXPECT_FALSE(slots[0].bypassed);
             EXPECT_TRUE(slots[1].bypassed);
         }},
        {24, "parameter of an effect slot", add_master_effects,
         [](EngineRig&) -> MasterCommand {
             return MC::SetPluginParameter{core::PluginSlotKind::effect(0), 7, 0.75f, 0, kMaster};
         },
         [](EngineRig& rig, const auto&) {
             plugin_api::PluginInstance* a = rig.mixer().master_chain().slot_instance_mut(0);
             // Index 0 is the position of parameter id 7 in the list that fake() declares. The
             // command carries the id, so the engine has to translate it before the value can land
             // here.
             EXPECT_FLOAT_EQ(a->parameter_store()->get_or_zero(0), 0.75f);
         }},
        {25, "reorder effect slots", add_master_effects,
         [](EngineRig&) -> MasterCommand { return MC::ReorderPluginSlots{true, kMaster, {1, 0}}; },
         [](EngineRig& rig, const auto&) {
             // With the order {1, 0} the first position goes to the old slot 1, which is B.
             // Swapping two slots is its own inverse, so the result is the same whether the list
             // is read as old-to-new or new-to-old.
             EXPECT_EQ(rig.mixer().master_chain().slot_instance_mut(0)->descriptor().info.name, "B");
         }},
        {26, "track gain", add_source, [](EngineRig&) -> MasterCommand { return MC::SetTrackGainDbAt{-6.0f, 0, kSource}; },
         [](EngineRig& rig, const auto&) {
             // The command carries decibels but the strip stores a linear factor: -6 dB is about
             // 0.501. The expected value goes through the mixer's own conversion, leaving only
             // rounding to the tolerance.
             EXPECT_NEAR(rig.mixer().strip(kSource)->gain, mixer::gain_db_to_linear(-6.0f), 1e-6);
         }},
        {27, "track pan", add_source, [](EngineRig&) -> MasterCommand { return MC::SetTrackPanAt{0.5f, 0, kSource}; },
         [](EngineRig& rig, const auto&) { EXPECT_FLOAT_EQ(rig.mixer().strip(kSource)->pan, 0.5f); }},
        {28, "owner gain", [](EngineRig& rig) { rig.send(MC::RegisterSourceTrack{kSource, "t1"}); },
         [](EngineRig&) -> MasterCommand { return MC::SetTrackOwnerGainDbAt{-12.0f, 0, "t1"}; },
         [](EngineRig& rig, const auto&) {
             // The owner commands name the track by its string id, and its strip is found under
             // the source id derived from that. Setup registers the track without adding a source,
             // so the strip has to exist from registration alone.
             EXPECT_NEAR(rig.mixer().strip(track_input_source_id("t1"))->gain, mixer::gain_db_to_linear(-12.0f), 1e-6);
         }},
        {29, "owner pan", [](EngineRig& rig) { rig.send(MC::RegisterSourceTrack{kSource, "t1"}); },
         [](EngineRig&) -> MasterCommand { return MC::SetTrackOwnerPanAt{-0.5f, 0, "t1"}; },
         [](EngineRig& rig, const auto&) {
             EXPECT_FLOAT_EQ(rig.mixer().strip(track_input_source_id("t1"))->pan, -0.5f);
         }},
        {30, "owner mute", [](EngineRig& rig) { rig.send(MC::RegisterSourceTrack{kSource, "t1"}); },
         [](EngineRig&) -> MasterCommand { return MC::SetTrackOwnerMute{true, "t1"}; },
         [](EngineRig& rig, const auto&) { EXPECT_TRUE(rig.mixer().strip(track_input_source_id("t1"))->muted); }},
        {31, "owner solo", [](EngineRig& rig) { rig.send(MC::RegisterSourceTrack{kSource, "t1"}); },
         [](EngineRig&) -> MasterCommand { return MC::SetTrackOwnerSolo{true, "t1"}; },
         [](EngineRig& rig, const auto&) { EXPECT_TRUE(rig.mixer().any_solo()); }},
        {32, "track mute", add_source, [](EngineRig&) -> MasterCommand { return MC::SetTrackMute{true, kSource}; },
         [](EngineRig& rig, const auto&) { EXPECT_TRUE(rig.mixer().strip(kSource)->muted); }},
        {33, "track solo", add_source, [](EngineRig&) -> MasterCommand { return MC::SetTrackSolo{true, kSource}; },
         [](EngineRig& rig, const auto&) { EXPECT_TRUE(rig.mixer().strip(kSource)->soloed); }},
        {34, "one send", add_source,
         [](EngineRig&) -> MasterCommand { return MC::SetTrackSend{kSource, RenderSend{0.5f, 2, true}}; },
         [](EngineRig& rig, const auto&) {
             ASSERT_NE(rig.mixer().sends_of(kSource), nullptr);
             // Compares the complete list, so a leftover or doubled send fails as well as a wrong
             // level.
             EXPECT_EQ(*rig.mixer().sends_of(kSource), (std::vector<RenderSend>{{0.5f, 2, true}}));
         }},
        {35, "send list", add_source,
         [](EngineRig&) -> MasterCommand {
             return MC::SetTrackSends{kSource, {RenderSend{0.5f, 0, true}, RenderSend{0.25f, 1, false}}};
         },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(rig.mixer().sends_of(kSource)->size(), 2u); }},
        {36, "source folder", add_source, [](EngineRig&) -> MasterCommand { return MC::SetSourceFolder{3, kSource}; },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(rig.mixer().source_folder(kSource), 3); }},
        {37, "folder parent", {}, [](EngineRig&) -> MasterCommand { return MC::SetFolderParent{2, 1}; },
         [](EngineRig& rig, const auto&) { EXPECT_EQ(rig.mixer().folder_parent(2), 1); }},
        {38, "track input with a live source", [](EngineRig& rig) { rig.send(MC::RegisterSourceTrack{kSource, "t1"}); },
         [](EngineRig&) -> MasterCommand {
             return MC::SetTrackInput{track_input_source_id("t1"), GraphInput::input_port(),
                                      AudioSourceUpdate::replace(constant("live"))};
         },
         [](EngineRig& rig, const auto&) {
             EXPECT_EQ(rig.mixer().track_input(track_input_source_id("t1")), GraphInput::input_port());
             // The carried source is installed under the track's own input id, not under kSource,
             // which was only used to register the track.
             EXPECT_EQ(rig.mixer().get_source_mut(track_input_source_id("t1"))->debug_label(), "live");
         }},
        {39, "side input for a non-node retires the carried source", add_source,
         [](EngineRig&) -> MasterCommand {
             // kSource is a plain source and not an instrument node, so there is nowhere to attach
             // the side input. The source the command carries must still be handed back instead of
             // being destroyed on the audio thread.
             return MC::SetPluginAudioInput{kSource, GraphInput::input_port(), AudioSourceUpdate::replace(constant("side"))};
         },
         [](EngineRig&, const auto& items) { EXPECT_EQ(retired_label(items.at(0)), "side"); }},
        {40, "register source meter", add_source,
         [meter](EngineRig&) -> MasterCommand { return MC::RegisterSourceMeter{kSource, meter}; },
         [](EngineRig& rig, const auto&) { EXPECT_TRUE(rig.mixer().has_source_meter(kSource)); }},
        {41, "unregister source meter",
         [meter](EngineRig& rig) {
             // The tables's meter rows need a source first; the meter is then put in place during
             // setup so that the command has something to remove.
             add_source(rig);
             rig.send(MC::RegisterSourceMeter{kSource, meter});
         },
         [](EngineRig&) -> MasterCommand { return MC::UnregisterSourceMeter{kSource}; },
         [](EngineRig& rig, const auto&) { EXPECT_FALSE(rig.mixer().has_source_meter(kSource)); }},
        {42, "master meter sees the mix",
         [](EngineRig& rig) { rig.send(MC::AddSource{kSource, constant("dc", 0.25f)}); },
         [meter](EngineRig&) -> MasterCommand { return MC::SetMasterMeter{meter}; },
         [meter](EngineRig&, const auto&) { EXPECT_GT(meter->peek().peak_left, 0.0f); }},
        {43, "register track output tap", add_source,
         [](EngineRig&) -> MasterCommand { return MC::RegisterTrackOutputTap{kSource, mixer::OutputTap::create(8192)}; },
         [](EngineRig& rig, const auto&) { EXPECT_TRUE(rig.mixer().has_track_output_tap(kSource)); }},
        {44, "capture tap is fed",
         [](EngineRig& rig) { rig.send(MC::AddSource{kSource, constant("dc", 0.25f)}); },
         [capture_ring](EngineRig&) -> MasterCommand {
             // The mixer gets sole ownership of the writer, while the ring behind it stays shared
             // with the test, which reads it after the rig has stopped.
             return MC::RegisterCaptureTap{kSource, std::make_unique<mixer::CaptureRingWriter>(capture_ring)};
         },
         [capture_ring](EngineRig&, const auto&) { EXPECT_GT(capture_ring->readable(), 0u); }},
        {45, "remove capture tap retires the writer",
         [capture_ring](EngineRig& rig) {
             add_source(rig);
             rig.send(MC::RegisterCaptureTap{kSource, std::make_unique<mixer::CaptureRingWriter>(capture_ring)});
         },
         [](EngineRig&) -> MasterCommand { return MC::RemoveCaptureTap{kSource}; },
         [](EngineRig&, const auto& items) { EXPECT_EQ(count_kind(items, Kind::CaptureTapWriter), 1u); }},
        {46, "register return output tap", {},
         [](EngineRig&) -> MasterCommand { return MC::RegisterReturnOutputTap{1, mixer::OutputTap::create(8192)}; },
         [](EngineRig& rig, const auto&) { EXPECT_TRUE(rig.mixer().has_return_output_tap(1)); }},
        {47, "release unreferenced taps",
         [](EngineRig& rig) {
             add_source(rig);
             // The handle returned by create() goes straight into the command and the test keeps
             // none. That is what makes the tap unreferenced when the release command arrives; a
             // copy held here would be a second reference.
             rig.send(MC::RegisterTrackOutputTap{kSource, mixer::OutputTap::create(8192)});
         },
         [](EngineRig&) -> MasterCommand { return MC::ReleaseUnreferencedTaps{}; },
         [](EngineRig& rig, const auto&) { EXPECT_FALSE(rig.mixer().has_track_output_tap(kSource)); }},
        {48, "project swap keeps the running timeline",
         [](EngineRig& rig) {
             // Gives the running timeline revision 3, so that the check can tell it from the one
             // the incoming mixer brings along.
             rig.send(MC::SetProcessTimeline{*transport::ProcessTimeline::new_with_revision(
                 3, transport::TempoMap(), transport::TimeSignatureMap(), std::nullopt)});
         },
         [](EngineRig&) -> MasterCommand {
             mixer::Mixer incoming = EngineRig::initial_mixer();
             (void)incoming.add_source(9000_id, constant("incoming"));
             // The new project is fully built on the test thread and travels behind one pointer,
             // so the audio thread only has to take it over. This row does not permit allocation
             // there.
             return MC::ReplaceProjectRuntime{
                 std::make_unique<ProjectRuntimeReplacement>(ProjectRuntimeReplacement::create(std::move(incoming)))};
         },
         [](EngineRig& rig, const auto& items) {
             EXPECT_NE(rig.mixer().get_source_mut(9000_id), nullptr);
             // The swap replaces the mixer but must carry the current timeline across; otherwise
             // the revision would be that of the incoming mixer.
             EXPECT_EQ(rig.mixer().timeline_mut().revision(), 3u);
             EXPECT_EQ(count_kind(items, Kind::ProjectRuntime), 1u);
         }},
        {49, "hardware routing installed, old plan retired", {},
         [](EngineRig&) -> MasterCommand {
             mixer::HardwareRoutingPlan plan;
             // Route 0 is the only one possible here, since the plan gets one buffer and one
             // endpoint. The buffer's 8192 zeros are allocated now, on the test thread.
             plan.master_route = 0;
             plan.output_buffers.emplace_back(8192, 0.0f);
             plan.output_endpoints.push_back(audio_api::PhysicalOutputEndpoint::stereo_pair(0, 1));
             return MC::InstallHardwareRouting{std::move(plan)};
         },
         [](EngineRig& rig, const auto& items) {
             EXPECT_EQ(rig.mixer().master_hardware_route(), 0u);
             EXPECT_EQ(count_kind(items, Kind::HardwareRoutingPlan), 1u);
         }},
        {50, "gain of a list of sources", add_two_sources,
         [](EngineRig&) -> MasterCommand { return MC::SetSourcesGainDbAt{-6.0f, 0, {kSource, kSecondSource}}; },
         [](EngineRig& rig, const auto&) {
             // Each source is checked by itself: handling just the first entry of the list would
             // otherwise go unnoticed.
             for (const core::AudioSourceId id : {kSource, kSecondSource}) {
                 EXPECT_NEAR(rig.mixer().strip(id)->gain, mixer::gain_db_to_linear(-6.0f), 1e-6);
             }
         }},
        {51, "pan of a list of sources", add_two_sources,
         [](EngineRig&) -> MasterCommand { return MC::SetSourcesPanAt{0.5f, 0, {kSource, kSecondSource}}; },
         [](EngineRig& rig, const auto&) {
             EXPECT_FLOAT_EQ(rig.mixer().strip(kSource)->pan, 0.5f);
             EXPECT_FLOAT_EQ(rig.mixer().strip(kSecondSource)->pan, 0.5f);
         }},
        {52, "mute of a list of sources", add_two_sources,
         [](EngineRig&) -> MasterCommand { return MC::SetSourcesMute{true, {kSource, kSecondSource}}; },
         [](EngineRig& rig, const auto&) {
             EXPECT_TRUE(rig.mixer().strip(kSource)->muted);
             EXPECT_TRUE(rig.mixer().strip(kSecondSource)->muted);
         }},
        {53, "solo of a list of sources", add_two_sources,
         [](EngineRig&) -> MasterCommand { return MC::SetSourcesSolo{true, {kSource, kSecondSource}}; },
         [](EngineRig& rig, const auto&) {
             EXPECT_TRUE(rig.mixer().strip(kSecondSource)->soloed);
             // Besides the flag on the strip, the mixer's overall solo state has to be updated by
             // the list form too, as it is by the single owner command.
             EXPECT_TRUE(rig.mixer().any_solo());
         }},
        {54, "sends of a list of sources, one plan", add_two_sources,
         [](EngineRig&) -> MasterCommand {
             return MC::SetSourcesSends{{kSource, kSecondSource}, {RenderSend{0.5f, 0, true}, RenderSend{0.25f, 1, false}}};
         },
         [](EngineRig& rig, const auto& items) {
             for (const core::AudioSourceId id : {kSource, kSecondSource}) {
                 ASSERT_NE(rig.mixer().sends_of(id), nullptr);
                 EXPECT_EQ(rig.mixer().sends_of(id)->size(), 2u);
             }
             // The point of the list form: both sources change but a single plan is replaced.
             // Applying the sends source by source, with a new plan each time, would retire two.
             EXPECT_EQ(count_kind(items, Kind::RenderPlan), 1u);
         }},
        {55, "folder of a list of sources, one plan", add_two_sources,
         [](EngineRig&) -> MasterCommand { return MC::SetSourcesFolder{3, {kSource, kSecondSource}}; },
         [](EngineRig& rig, const auto& items) {
             EXPECT_EQ(rig.mixer().source_folder(kSource), 3);
             EXPECT_EQ(rig.mixer().source_folder(kSecondSource), 3);
             // As with the sends, one retired plan for two moved sources shows that the plan is
             // rebuilt once for the whole list.
             EXPECT_EQ(count_kind(items, Kind::RenderPlan), 1u);
         }},
        {56, "automation sent ahead, kept until its block",
         [](EngineRig& rig) {
             add_source(rig);
             rig.send(MC::TransportPlay{0});
         },
         [](EngineRig&) -> MasterCommand {
             MC::ScheduleAutomation schedule;
             // Both entries are stamped 0 and setup starts the transport at 0, so they are due by
             // the time the rig has settled. The gain on kSource is the one the check looks at.
             schedule.changes.push_back({0, MC::SetTrackGainDbAt{-6.0f, 0, kSource}});
             // Setup registers no track "t1", so this entry names an owner the mixer does not
             // know. It must not keep the gain change beside it from being applied.
             schedule.changes.push_back({0, MC::SetTrackOwnerPanAt{0.5f, 0, "t1"}});
             return schedule;
         },
         [](EngineRig& rig, const auto&) {
             EXPECT_NEAR(rig.mixer().strip(kSource)->gain, mixer::gain_db_to_linear(-6.0f), 1e-6);
         }},
        {57, "an effect slot's latency follows what its plug-in reports", add_master_effects,
         [](EngineRig&) -> MasterCommand { return MC::SetEffectLatency{480, 1, kMaster}; },
         [](EngineRig& rig, const auto&) {
             const auto slots = [&] {
                 daw::testing::AllowAllocation allow;
                 return rig.mixer().master_chain().latency_slots();
             }();
             // Must come before slots[1] is read, since indexing past the end of the list is
             // undefined.
             ASSERT_EQ(slots.size(), 2u);
             EXPECT_EQ(slots[1].latency_samples, 480u);
         }},
        {58, "a settled node releases the note its new schedule no longer ends",
         [settled](EngineRig& rig) {
             // The node has to exist before the block that is addressed to it. The block's note-on
             // then leaves a note sounding that nothing in the schedule ends.
             rig.send(MC::AddInstrumentSource{kPluginNode, node(settled), {"inst"}});
             rig.send(MC::SubmitInstrumentMidiBlock{kPluginNode, note_block()});
         },
         [](EngineRig&) -> MasterCommand {
             // The new schedule is empty but has room for one event. That room is reserved here on
             // the test thread, because the row does not allow the audio thread to allocate.
             return MC::SettleInstrumentNotes{kPluginNode, std::make_unique<audio_api::MidiEventBlock>(
                                                               audio_api::MidiEventBlock::with_capacity(1))};
         },
         [settled](EngineRig&, const auto& items) {
             // The first event is the note-on from setup and the second is the release caused by
             // settling, since the new block itself contains no event. The counter belongs to this
             // row alone, so 2 is the complete total.
             EXPECT_EQ(settled->events.load(), 2u) << "the note-on, then its release";
             EXPECT_EQ(count_kind(items, Kind::MidiBlock), 1u);
         }},
    };
}

// Runs the rows in table order, each on a fresh rig, so that mixer, clock and queue state cannot
// leak from one to the next; only the objects captured in cases() carry over. The fixed order of
// settling, draining, sending, settling and stopping is what ties the allocations and the retired
// items to the one command under test.
TEST(MasterCommandVariants, EveryVariantIsAppliedBetweenBlocks) {
    const std::vector<CommandCase> table = cases();
    std::set<std::size_t> tags;
    for (const CommandCase& c : table) {
        // Adds the row's name to every failure reported in this iteration, including those raised
        // inside its check.
        SCOPED_TRACE(c.name);
        tags.insert(c.tag);
        EngineRig rig;
        rig.start();
        if (c.setup) c.setup(rig);
        // Setup's commands must have been applied before the two discarding calls that follow.
        // Otherwise their retired objects and allocating blocks would be counted against the
        // command under test.
        rig.settle();
        (void)rig.graveyard();
        (void)rig.take_allocating_blocks();

        MasterCommand command = c.command(rig);
        // Has to be read before the move below. It also ties the row's number to the real variant,
        // without which counting distinct tags at the end would prove nothing.
        EXPECT_EQ(command.tag(), c.tag);
        rig.send(std::move(command));
        rig.settle();
        // Taken after the command has been applied but before the rig stops, so that work done
        // while stopping is not counted.
        const std::uint64_t allocating = rig.take_allocating_blocks();
        rig.stop();
        if (!c.may_allocate) {
            EXPECT_EQ(allocating, 0u) << "allocated or freed on the audio thread";
        }
        // The graveyard is collected after the stop, and check then reads the rig's mixer, clock
        // and engine while no more blocks are being run.
        c.check(rig, rig.graveyard());
    }
    // The rows use tags 0 to 58, so the set holds 59 entries even though 5, 6 and 14 each appear
    // twice. A variant added to MasterCommand without a row here makes the numbers differ and
    // fails the test.
    EXPECT_EQ(tags.size(), MasterCommand::kVariantCount);
}

} // namespace
} // namespace daw::engine
