// The command ring seen from both ends: what a full ring does with a refused
// command, which commands carry a plan, the delay lines a plan brings along,
// ring order, and the drain budget.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "daw/engine/drain_realtime_commands.hpp"
#include "daw/engine/effect_chain_target.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "engine_rig.hpp"

namespace daw::engine {
namespace {

using namespace testing;
using MC = MasterCommand;
using plugin_api::testing::FakePlugin;

// A source that notes the thread it is destroyed on.
class ThreadNotingSource final : public audio_api::AudioSource {
public:
    explicit ThreadNotingSource(std::thread::id* destroyed_on) : destroyed_on_(destroyed_on) {}
    ~ThreadNotingSource() override { *destroyed_on_ = std::this_thread::get_id(); }
    void render(std::uint64_t, std::uint32_t, std::span<float>) noexcept override {}
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "noting"; }

private:
    std::thread::id* destroyed_on_;
};

std::vector<float> device_block(std::size_t frames = 256) { return std::vector<float>(2 * frames, 0.0f); }

TEST(MasterCommandQueue, OrdinaryCommandsLeaveTheLastEightSlotsToTheTransport) {
    EngineRig rig; // not started: nothing drains
    for (std::size_t i = 0; i < 56; ++i) rig.send(MC::SetMasterGain{0.5f});
    const mixer::RenderPlanCompiler before = rig.queue().compiler_snapshot();

    // The 57th ordinary command is refused and freed here, plug-ins first.
    auto instance = FakePlugin::make();
    const auto probe = instance->probe();
    auto refused = rig.queue().send(MC::AppendPluginSlot{0, true, AudioSourceId{kMasterBusId}, std::move(instance)});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "audio command queue is full");
    EXPECT_EQ(probe->destroy_calls.load(), 1u);
    EXPECT_EQ(probe.use_count(), 1) << "the refused plug-in is gone";

    auto instrument = FakePlugin::make();
    const auto instrument_probe = instrument->probe();
    refused = rig.queue().send(MC::AddInstrumentSource{
        7001_id, std::make_unique<PluginInstrumentNode>(std::move(instrument), 256, "node"), {"t"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(instrument_probe->destroy_calls.load(), 1u);

    std::thread::id destroyed_on;
    refused = rig.queue().send(MC::AddSource{7000_id, std::make_unique<ThreadNotingSource>(&destroyed_on)});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());
    EXPECT_TRUE(rig.queue().compiler_snapshot() == before) << "refused commands leave the compiler as it was";

    // Transport commands take the last eight slots, then the ring is full for every kind.
    for (std::uint64_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(rig.queue().send_transport(MC::TransportSeek{i}, ClockPositionStore{rig.clock(), i}).has_value());
    }
    EXPECT_EQ(rig.clock().position(), 7u);
    EXPECT_EQ(rig.queue().queued(), 64u);
    auto refused_play = rig.queue().send_transport(MC::TransportPlay{900}, ClockPositionStore{rig.clock(), 900});
    ASSERT_FALSE(refused_play.has_value());
    EXPECT_EQ(refused_play.error().error.display(), "audio command queue is full");
    ASSERT_TRUE(std::holds_alternative<MC::TransportPlay>(refused_play.error().command));
    EXPECT_EQ(std::get<MC::TransportPlay>(refused_play.error().command).position, 900u) << "handed back unchanged";
    EXPECT_EQ(rig.clock().position(), 7u) << "a refused command stores no position";
    EXPECT_FALSE(rig.queue().send(MC::SetMasterGain{0.25f}).has_value());
}

// A list goes in whole or not at all: a refused one comes back in its order
// with what it carries still alive, and leaves the compiler as it was; once
// it fits, each command was prepared against the graph the ones before it left.
TEST(MasterCommandQueue, AListIsQueuedWholeOrHandedBackWhole) {
    EngineRig rig; // not started: nothing drains
    for (std::size_t i = 0; i < 51; ++i) rig.send(MC::SetMasterGain{0.5f});
    const mixer::RenderPlanCompiler before = rig.queue().compiler_snapshot();
    std::thread::id destroyed_on;
    const auto make_list = [&destroyed_on] {
        std::vector<MasterCommand> list;
        list.emplace_back(MC::AddSource{7000_id, std::make_unique<ThreadNotingSource>(&destroyed_on)});
        list.emplace_back(MC::SetSourceFolder{3, 7000_id});
        for (int i = 0; i < 4; ++i) list.emplace_back(MC::SetMasterGain{0.25f});
        return list;
    };

    auto refused = rig.queue().send_list(make_list());
    ASSERT_FALSE(refused.has_value()) << "51 + 6 commands leave fewer than 8 slots";
    EXPECT_EQ(refused.error().error.display(), "audio command queue is full");
    ASSERT_EQ(refused.error().commands.size(), 6u);
    std::vector<std::size_t> tags;
    for (const MasterCommand& command : refused.error().commands) tags.push_back(command.tag());
    EXPECT_EQ(tags, (std::vector<std::size_t>{5, 36, 4, 4, 4, 4}));
    EXPECT_EQ(destroyed_on, std::thread::id{}) << "the carried source is handed back, not freed";
    EXPECT_EQ(rig.queue().queued(), 51u);
    EXPECT_TRUE(rig.queue().compiler_snapshot() == before);

    // Five slots are enough once one entry has drained; the handed-back list is sent as it is.
    std::vector<MasterCommand> again = std::move(refused.error().commands);
    again.pop_back();
    std::vector<float> device = device_block();
    ASSERT_TRUE(rig.queue().pop_realtime().has_value());
    ASSERT_TRUE(rig.queue().send_list(std::move(again)).has_value());
    EXPECT_EQ(rig.queue().queued(), 55u);
    mixer::RenderPlanCompiler expected = before;
    expected.add_source(7000_id, 0, false);
    expected.set_source_folder(7000_id, 3);
    EXPECT_TRUE(rig.queue().compiler_snapshot() == expected);
    rig.engine().process_block(device, 256);
    EXPECT_EQ(rig.mixer().get_source_mut(7000_id)->debug_label(), "noting");
    EXPECT_EQ(rig.mixer().source_folder(7000_id), 3);

    EXPECT_TRUE(rig.queue().send_list({}).has_value()) << "an empty list is queued trivially";
    std::vector<MasterCommand> too_long;
    for (int i = 0; i < 57; ++i) too_long.emplace_back(MC::SetMasterGain{0.5f});
    EXPECT_FALSE(rig.queue().send_list(std::move(too_long)).has_value()) << "longer than the ordinary slots";
}

TEST(MasterCommandQueue, TheLastMidiGenerationIsTheLastOneQueued) {
    EngineRig rig;
    EXPECT_EQ(rig.queue().queued_midi_epoch(), 0u);
    ASSERT_TRUE(rig.queue().send_transport(MC::AdvanceMidiEpoch{4}).has_value());
    EXPECT_EQ(rig.queue().queued_midi_epoch(), 4u);
    rig.send(MC::AdvanceMidiEpoch{6});
    EXPECT_EQ(rig.queue().queued_midi_epoch(), 6u);
    for (std::size_t i = 0; i < 62; ++i) ASSERT_TRUE(rig.queue().send_transport(MC::TransportPause{}).has_value());
    EXPECT_FALSE(rig.queue().send_transport(MC::AdvanceMidiEpoch{9}).has_value());
    EXPECT_EQ(rig.queue().queued_midi_epoch(), 6u) << "a refused epoch is not the last one queued";
}

TEST(MasterCommandQueue, AFullRingOfBothKindsAppliesInOneBlockInRingOrder) {
    EngineRig rig;
    for (int i = 0; i < 56; ++i) rig.send(MC::AddSource{7000_id, constant("s" + std::to_string(i))});
    for (std::uint64_t i = 0; i < 8; ++i) ASSERT_TRUE(rig.queue().send_transport(MC::TransportSeek{100 + i}).has_value());
    std::vector<float> device = device_block();
    rig.engine().process_block(device, 256);
    EXPECT_EQ(rig.engine().last_drained(), 64u);
    EXPECT_EQ(rig.mixer().get_source_mut(7000_id)->debug_label(), "s55");
    EXPECT_EQ(rig.clock().position(), 107u);

    std::vector<std::string> replaced;
    for (const GraveyardItem& item : rig.graveyard()) {
        if (item.kind() == GraveyardItem::Kind::AudioSource) replaced.push_back(retired_label(item));
    }
    ASSERT_EQ(replaced.size(), 55u);
    for (int i = 0; i < 55; ++i) EXPECT_EQ(replaced[static_cast<std::size_t>(i)], "s" + std::to_string(i));
    EXPECT_EQ(rig.queue().release_spent_entries(), 64u);
}

// A jump held back with the commands sent behind it: the audio thread sees
// none of them, the clock keeps its position, and the release hands all of
// them over for one block, in their order, the jump's position stored.
TEST(MasterCommandQueue, HeldCommandsReachTheAudioThreadTogether) {
    EngineRig rig;
    rig.send(MC::AddSource{7000_id, constant("before")});
    rig.queue().hold_publication();
    rig.queue().hold_publication(); // holding twice is holding once
    ASSERT_TRUE(rig.queue().send_transport(MC::TransportSeek{4800}, ClockPositionStore{rig.clock(), 4800}).has_value());
    rig.send(MC::AddSource{7000_id, constant("after the jump")});
    EXPECT_EQ(rig.clock().position(), 0u);
    std::vector<float> device = device_block();
    rig.engine().process_block(device, 256);
    EXPECT_EQ(rig.engine().last_drained(), 1u) << "only what was queued before the hold";
    EXPECT_EQ(rig.mixer().get_source_mut(7000_id)->debug_label(), "before");

    rig.queue().release_publication();
    EXPECT_EQ(rig.clock().position(), 4800u);
    rig.engine().process_block(device, 256);
    EXPECT_EQ(rig.engine().last_drained(), 2u);
    EXPECT_EQ(rig.mixer().get_source_mut(7000_id)->debug_label(), "after the jump");
    rig.queue().release_publication(); // without a hold: nothing happens
    rig.send(MC::SetMasterGain{0.5f});
    rig.engine().process_block(device, 256);
    EXPECT_EQ(rig.engine().last_drained(), 1u) << "released, commands go through at once again";
}

TEST(MasterCommandQueue, OnlyTopologyChangesCarryAPlan) {
    mixer::RenderPlanCompiler compiler = EngineRig::initial_compiler();
    compiler.add_source(7000_id, 0, false);
    ASSERT_TRUE(compiler.set_folder_parent(1, true, 2));
    struct Case {
        const char* name;
        std::function<MasterCommand()> command;
        bool carries_plan;
    };
    const std::vector<Case> cases = {
        {"add source", [] { return MC::AddSource{7001_id, constant("x")}; }, true},
        {"remove source", [] { return MC::RemoveSource{7000_id}; }, true},
        {"sends", [] { return MC::SetTrackSends{7000_id, {}}; }, true},
        {"effect on the master", [] { return MC::AppendPluginSlot{0, true, AudioSourceId{kMasterBusId}, FakePlugin::make()}; }, true},
        {"MIDI processor", [] { return MC::AppendPluginSlot{0, false, 7000_id, FakePlugin::make()}; }, false},
        {"bypass of a slot the compiler does not know",
         [] { return MC::SetPluginBypassed{true, core::PluginSlotKind::effect(3), AudioSourceId{kMasterBusId}}; }, false},
        {"folder parent that would close a cycle", [] { return MC::SetFolderParent{2, 1}; }, false},
        {"folder parent", [] { return MC::SetFolderParent{3, 2}; }, true},
        {"gain", [] { return MC::SetMasterGain{0.5f}; }, false},
        {"play", [] { return MC::TransportPlay{0}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueuedMasterCommand queued = QueuedMasterCommand::prepare(c.command(), compiler, 48'000);
        EXPECT_EQ(queued.graph.has_value(), c.carries_plan);
        EXPECT_EQ(queued.compiler.has_value(), c.carries_plan);
        queued.destroy_owned_plugins_on_control_thread();
    }
}

TEST(MasterCommandQueue, RefusedCompilerStepsAreStillAppliedOnTheAudioThread) {
    EngineRig rig;
    rig.send(MC::SetFolderParent{1, 2});
    rig.send(MC::SetFolderParent{2, 1}); // a cycle: no plan, the mixer refuses it too
    rig.send(MC::AppendPluginSlot{0, true, AudioSourceId{kMasterBusId}, FakePlugin::make()});
    rig.send(MC::SetPluginBypassed{true, core::PluginSlotKind::effect(0), AudioSourceId{kMasterBusId}});
    std::vector<float> device = device_block();
    {
        daw::testing::AllowAllocation allow; // the chain creates its slot here
        rig.engine().process_block(device, 256);
    }
    EXPECT_EQ(rig.mixer().folder_parent(1), 2);
    EXPECT_EQ(rig.mixer().folder_parent(2), std::nullopt);
    EXPECT_TRUE(rig.mixer().master_chain().latency_slots()[0].bypassed);
}

TEST(MasterCommandQueue, TheFirstLatentPlanBringsItsDelayLines) {
    // 200 sources, none latent; then one is replaced by a latent one.
    mixer::Mixer mixer = EngineRig::initial_mixer();
    for (std::uint64_t i = 0; i < 200; ++i) (void)mixer.add_source(AudioSourceId{7000 + i}, constant("plain"));
    (void)mixer.install_render_plan(mixer.render_plan_compiler_snapshot().compile());
    AudioSourceReclaimBacklog reclaim;
    SharedAudioClock clock;
    EngineRateCell rate{48'000};
    LastCallbackTiming timing;
    MasterCommandQueue queue(mixer.render_plan_compiler_snapshot(), rate);
    RealtimeAudioEngine engine(std::move(mixer), {queue, reclaim, clock, rate, timing});

    ASSERT_TRUE(queue.send(MC::AddSource{7000_id, constant("latent", 0.0f, 64)}).has_value());
    std::vector<float> device = device_block();
    DAW_EXPECT_NO_ALLOCATION(engine.process_block(device, 256));
    EXPECT_EQ(engine.mixer().render_plan().max_latency_samples, 64u);
    for (std::uint64_t i = 0; i < 200; ++i) EXPECT_TRUE(engine.mixer().has_delay_line(AudioSourceId{7000 + i})) << i;
    EXPECT_TRUE(engine.mixer().has_delay_line(0_id));

    // Later commands know the lines are there: a new source brings exactly one.
    DelayLinePresence presence{.source_lines = true, .return_alignment = false};
    const mixer::RenderPlanCompiler compiler = queue.compiler_snapshot();
    const QueuedMasterCommand add_new = QueuedMasterCommand::prepare(MC::AddSource{9000_id, constant("new")}, compiler, 48'000);
    EXPECT_EQ(delay_lines_needed(add_new, compiler, presence), 1u);
    const QueuedMasterCommand replace = QueuedMasterCommand::prepare(MC::AddSource{7001_id, constant("again")}, compiler, 48'000);
    EXPECT_EQ(delay_lines_needed(replace, compiler, presence), 0u);
}

TEST(MasterCommandQueue, DelayLinesPlannedForEachKindOfChange) {
    const mixer::RenderPlanCompiler compiler = EngineRig::initial_compiler(); // source 0 only
    struct Case {
        const char* name;
        DelayLinePresence before;
        std::function<MasterCommand()> command;
        std::size_t lines;
        DelayLinePresence after;
    };
    const std::vector<Case> cases = {
        {"plain source into a mixer without lines", {}, [] { return MC::AddSource{7000_id, constant("a")}; }, 0, {}},
        {"latent source: a line for every source", {}, [] { return MC::AddSource{7000_id, constant("a", 0, 32)}; }, 2,
         {true, false}},
        {"latent effect on a return: only the alignment lines", {},
         [] {
             plugin_api::testing::FakePluginOptions options;
             options.latency_samples = 128;
             return MC::AppendPluginSlot{0, true, return_bus_id(0), FakePlugin::make(options)};
         },
         17, {false, true}},
        {"gain never needs lines", {true, true}, [] { return MC::SetMasterGain{0.5f}; }, 0, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelayLinePresence presence = c.before;
        QueuedMasterCommand queued = QueuedMasterCommand::prepare(c.command(), compiler, 48'000);
        EXPECT_EQ(delay_lines_needed(queued, compiler, presence), c.lines);
        EXPECT_EQ(presence.source_lines, c.after.source_lines);
        EXPECT_EQ(presence.return_alignment, c.after.return_alignment);
        queued.destroy_owned_plugins_on_control_thread();
    }
}

// Far more new entries than the headroom a mixer is handed over with (meter
// entries, which need no plan): the sender sees the maps fill up in the shapes
// the audio thread reports and sends larger ones ahead, so no block allocates
// or frees. Unregistering them all parks every entry for release on the
// sender's side.
TEST(MasterCommandQueue, NewEntriesBeyondTheHeadroomNeverAllocateOnTheAudioThread) {
    constexpr std::size_t kEntries = 3 * mixer::Mixer::kRealtimeHeadroom;
    EngineRig rig;
    rig.start();
    auto meter = std::make_shared<mixer::Meter>();
    const auto send_all = [&rig](auto make) {
        for (std::size_t i = 0; i < kEntries; ++i) {
            if (rig.queue().queued() >= 48) rig.settle();
            rig.send(make(core::AudioSourceId{20'000 + i}));
        }
        rig.settle();
    };
    send_all([&meter](core::AudioSourceId id) -> MasterCommand { return MC::RegisterSourceMeter{id, meter}; });
    EXPECT_TRUE(rig.mixer().has_source_meter(core::AudioSourceId{20'000 + kEntries - 1}));
    EXPECT_EQ(rig.mixer().shape().entries, kEntries + 1); // and the metronome's
    EXPECT_GE(rig.mixer().shape().entry_capacity, rig.mixer().shape().entries + mixer::Mixer::kRealtimeHeadroom / 2);

    send_all([](core::AudioSourceId id) -> MasterCommand { return MC::UnregisterSourceMeter{id}; });
    rig.stop();
    (void)rig.queue().release_spent_entries();
    EXPECT_EQ(rig.mixer().shape().entries, 1u);
    EXPECT_EQ(meter.use_count(), 1) << "every share came back to the sender";
    EXPECT_EQ(rig.take_allocating_blocks(), 0u);
}

// One command for a list of sources may create an entry for each of them: it
// brings room for all of them, however far beyond the headroom they go.
TEST(MasterCommandQueue, AListOfNewEntriesBeyondTheHeadroomNeverAllocatesOnTheAudioThread) {
    constexpr std::size_t kEntries = 3 * mixer::Mixer::kRealtimeHeadroom;
    EngineRig rig;
    rig.start();
    std::vector<core::AudioSourceId> ids;
    for (std::size_t i = 0; i < kEntries; ++i) ids.push_back(core::AudioSourceId{20'000 + i});
    rig.send(MC::SetSourcesFolder{2, ids});
    rig.send(MC::SetSourcesSends{ids, {RenderSend{0.5f, 0, true}}});
    rig.settle();
    EXPECT_EQ(rig.mixer().source_folder(ids.back()), 2);
    EXPECT_EQ(rig.mixer().sends_of(ids.back())->size(), 1u);
    rig.send(MC::SetSourcesFolder{std::nullopt, ids});
    rig.send(MC::SetSourcesSends{ids, {}});
    rig.settle();
    rig.stop();
    EXPECT_EQ(rig.mixer().shape().entries, 1u) << "every emptied entry was let go of";
    EXPECT_EQ(rig.take_allocating_blocks(), 0u);
}

// Sources on tracks with long names: the names move into the mixer, and the
// sources, their entries and their track buses leave it without a free.
TEST(MasterCommandQueue, TracksWithLongNamesComeAndGoWithoutAllocatingOnTheAudioThread) {
    EngineRig rig;
    rig.start();
    const auto track = [](std::size_t i) { return "a track with a long name, number " + std::to_string(i); };
    for (std::size_t i = 0; i < 16; ++i) {
        const core::AudioSourceId id{20'000 + i};
        rig.send(MC::AddSource{id, constant("source")});
        rig.send(MC::RegisterSourceTrack{id, track(i)});
        rig.send(MC::SetTrackSends{id, {RenderSend{0.5f, 0, true}, RenderSend{0.25f, 1, false}}});
    }
    rig.settle();
    EXPECT_EQ(rig.mixer().source_track(core::AudioSourceId{20'015}), track(15));
    EXPECT_EQ(rig.mixer().sends_of(track_input_source_id(track(15)))->size(), 2u) << "mirrored on the bus";
    for (std::size_t i = 0; i < 16; ++i) {
        rig.send(MC::RemoveSource{core::AudioSourceId{20'000 + i}});
        rig.send(MC::RemoveTrackSignalPath{track_input_source_id(track(i))});
    }
    rig.settle();
    rig.stop();
    EXPECT_EQ(rig.mixer().source_count(), 1u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_FALSE(rig.mixer().has_track_bus_buffer(track_input_source_id(track(i))));
    // A removed source's entry keeps its insert chain; the buses' entries are gone.
    EXPECT_EQ(rig.mixer().shape().entries, 1u + 16u);
    EXPECT_EQ(rig.take_allocating_blocks(), 0u);
}

TEST(MasterCommandQueue, DrainBudgetIsAThirdOfTheFreeBacklog) {
    struct Case {
        std::size_t backlog;
        std::size_t drained;
    };
    // 64 commands wait; the reclaim ring is full, so retired items stay in the backlog.
    const std::vector<Case> cases = {{0, 64}, {2, 63}, {189, 1}, {190, 0}, {192, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backlog);
        EngineRig rig;
        for (std::size_t i = 0; i < AudioSourceReclaimBacklog::kRingCapacity + c.backlog; ++i) {
            ASSERT_TRUE(rig.reclaim().retire(MidiBlockBox{}));
        }
        ASSERT_EQ(rig.reclaim().backlog_size(), c.backlog);
        for (std::size_t i = 0; i < 56; ++i) rig.send(MC::SetMasterGain{0.5f});
        for (std::size_t i = 0; i < 8; ++i) ASSERT_TRUE(rig.queue().send_transport(MC::TransportPause{}).has_value());
        std::vector<float> device = device_block();
        rig.engine().process_block(device, 256);
        EXPECT_EQ(rig.engine().last_drained(), c.drained);
        EXPECT_EQ(rig.queue().queued(), 64 - c.drained); // the rest waits for a later block
        EXPECT_EQ(std::min<std::size_t>(command_budget(192, c.backlog), 64), c.drained);
    }
}

} // namespace
} // namespace daw::engine
