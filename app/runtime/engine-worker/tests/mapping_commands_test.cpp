// Due MIDI-mapping values as master commands, and the last value of a knob
// kept across a full command ring.

#include "support/worker_rig.hpp"

#include "korvanel/engine_worker/mapping_commands.hpp"

#include "daw/engine/track_input_source_id.hpp"

#include <gtest/gtest.h>

#include <array>

namespace korvanel::engine_worker {
namespace {

using daw::engine::MasterCommand;
using testing::FakePlaybackSession;
using testing::FakeProject;
using testing::SessionLog;
using testing::WorkerRig;

// Checks the step from a due mapping value to a master command twice: directly, by calling
// mapping_master_command on a fake session, and through a worker rig whose command ring has been
// filled. The direct test builds its intents with due(), which fixes the other fields so that
// target and value alone vary. The rig test relies on order: the mapping and the port role are
// handled in one cycle, the ring is filled next, and only then do the knob values arrive, so their
// command finds no room.
MappingTargetIntent due(project::AutomationTarget target, double value) {
    return MappingTargetIntent{"m", std::move(target), value, 0};
}

TEST(MappingCommands, TargetsResolveOnTheInstalledProject) {
    const FakePlaybackSession session(std::make_shared<SessionLog>(), FakeProject{{testing::FakeTrack{"t"}}});
    // A gain value of 1.0 comes out as 6 dB, so it is a position on a gain scale and not a linear
    // factor, which would give 0 dB.
    const auto gain = mapping_master_command(due({.track_id = "t", .kind = "gain"}, 1.0), session);
    ASSERT_TRUE(gain);
    const auto& owner = std::get<MasterCommand::SetTrackOwnerGainDbAt>(gain->value);
    EXPECT_EQ(owner.track_id, "t");
    EXPECT_EQ(owner.gain_db, 6.0F);
    EXPECT_EQ(owner.sample_offset, 0u);

    // Pan is re-centred on the way: 0.5, the middle of the mapping range, becomes 0.0.
    const auto pan = mapping_master_command(due({.track_id = "t", .kind = "pan"}, 0.5), session);
    ASSERT_TRUE(pan);
    EXPECT_EQ(std::get<MasterCommand::SetTrackOwnerPanAt>(pan->value).pan, 0.0F);

    // A plug-in parameter keeps its value as it is. The source id and effect slot checked below
    // are not part of the target, so they have to come from the session.
    const auto param =
        mapping_master_command(due({.track_id = "t", .kind = "pluginParam", .param_id = 12}, 0.25), session);
    ASSERT_TRUE(param);
    const auto& set = std::get<MasterCommand::SetPluginParameter>(param->value);
    EXPECT_EQ(set.parameter_id, 12u);
    EXPECT_EQ(set.normalized_value, 0.25F);
    EXPECT_EQ(set.target, daw::core::AudioSourceId{0x7000});
    EXPECT_EQ(set.slot, daw::core::PluginSlotKind::effect(0));

    // An unknown track, a midiCc target and a pluginParam without a parameter id must give no
    // command at all, not one with default values.
    for (const project::AutomationTarget& none : {
             project::AutomationTarget{.track_id = "other", .kind = "gain"},
             project::AutomationTarget{.track_id = "t", .kind = "midiCc", .cc_number = 7},
             project::AutomationTarget{.track_id = "t", .kind = "pluginParam"},
             project::AutomationTarget{.track_id = "other", .kind = "pluginParam", .param_id = 1},
         }) {
        SCOPED_TRACE(none.kind + " " + none.track_id);
        EXPECT_FALSE(mapping_master_command(due(none, 0.5), session));
    }
}

TEST(MappingCommands, AKnobsLastValueRefusedByAFullRingArrivesInTheNextCycle) {
    WorkerRig rig;
    rig.project = FakeProject{{testing::FakeTrack{"t"}}};
    rig.start_audio_engine();
    rig.build();
    const auto source = project::MidiMappingSource{std::nullopt, std::nullopt, project::MidiMappingCc{7}};
    rig.send(Command::SetMidiMappings{
        {{{"knob", source, project::MidiMappingParameterTarget{{.track_id = "t", .kind = "gain"}}, "jump"}, "global"}}});
    rig.send(Command::SetMidiPortRoles{{"ctl"}, {}});
    ASSERT_TRUE(rig.run_once());

    rig.engine.with_engine([](daw::engine::AudioEngine* e) {
        // The loop ends when send refuses a command. That works because nothing drains the ring
        // before rig.pump() further down.
        while (e->send(MasterCommand::SetMasterGain{1.0F})) {
        }
    });
    // Three values of controller 7 reach the worker in a single cycle, yet one entry may remain
    // pending: 10 and 60 are superseded by 127.
    for (const std::uint8_t value : {10, 60, 127}) {
        rig.send(Command::MidiInput{"ctl", *daw::midi::MidiMessage::parse(std::array<std::uint8_t, 3>{0xB0, 7, value})});
    }
    ASSERT_TRUE(rig.run_once());
    EXPECT_EQ(rig.cycle->pending_mapping_values().size(), 1u) << "kept once, with the latest value";

    // A cycle without new MIDI tries again; being refused a second time must neither lose the
    // value nor add another entry.
    ASSERT_TRUE(rig.run_once());
    EXPECT_EQ(rig.cycle->pending_mapping_values().size(), 1u) << "still full";

    // Pumping only makes room. The pending value leaves in the worker cycle after it, so both
    // calls are needed.
    rig.pump();
    ASSERT_TRUE(rig.run_once());
    EXPECT_EQ(rig.cycle->pending_mapping_values().size(), 0u);
}

} // namespace
} // namespace korvanel::engine_worker
