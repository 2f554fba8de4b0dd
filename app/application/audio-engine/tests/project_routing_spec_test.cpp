/*
 * Builds a routing spec from one hand-made project and checks what is carried over.
 * routed_project() supplies tracks, buses and an outputs map whose entries differ from each other,
 * so a value copied from the wrong place shows up. The first test reads the spec back in the
 * project's order of tracks, folders and returns; the second moves the master's entry to another
 * key and expects no master output.
 */
#include "korvanel/audio_engine/project_routing_spec.hpp"

#include <gtest/gtest.h>

namespace korvanel::audio_engine {
namespace {

using daw::audio_graph::RoutingSendSpec;

project::Project routed_project() {
    project::Project p = project::Project::new_default();
    project::ProjectModel& m = p.model;
    m.tracks.clear();
    // Keyed by track or bus id, except for the master's "__master__". "inst" has no entry, so its
    // output is expected to be nullopt.
    m.mixer_routing.outputs = {{"__master__", "main"}, {"audio", "out-3"}, {"fold", "out-4"}, {"rev", "out-5"}};
    m.master_bus.id = "master-bus";

    project::AudioTrack audio;
    audio.id = "audio";
    audio.folder_bus_id = "fold";
    audio.output_bus_id = "other";
    audio.mixer_input = project::InputPortInput{"in-1"};
    audio.sends = {{"rev", -6.5f, false}};
    project::InstrumentTrack instrument;
    instrument.id = "inst";
    instrument.folder_bus_id = "fold";
    instrument.mixer_input = project::TrackSourceInput{};
    project::MidiTrack midi;
    midi.id = "midi";
    m.tracks = {audio, instrument, midi};

    project::FolderBusTrack folder;
    folder.id = "fold";
    // Neither "outer" here nor "other" above is a bus of this project; the spec is expected to
    // carry both ids unchanged.
    folder.parent_folder_id = "outer";
    folder.sends = {{"rev", 0.0f, true}};
    m.folder_buses = {folder};

    project::BusTrack reverb;
    reverb.id = "rev";
    reverb.role = project::ReturnRole{3};
    project::BusTrack stray_master;
    stray_master.id = "second-master";
    stray_master.role = project::MasterRole{};
    // The bus with the master role stands first, so a spec that kept it would show it as
    // returns[0] and have two returns.
    m.return_buses = {stray_master, reverb};
    return p;
}

TEST(RoutingSpecFromProject, CopiesOutputsBusesSendsAndInputPorts) {
    const auto spec = routing_spec_from_project(routed_project());
    EXPECT_EQ(spec.master_output, "main");
    EXPECT_EQ(spec.master_id, "master-bus");

    ASSERT_EQ(spec.tracks.size(), 3u);
    EXPECT_EQ(spec.tracks[0].id, "audio");
    EXPECT_EQ(spec.tracks[0].output, "out-3");
    EXPECT_EQ(spec.tracks[0].input_port, "in-1");
    EXPECT_EQ(spec.tracks[0].folder, "other"); // the output bus wins over the folder
    ASSERT_EQ(spec.tracks[0].sends.size(), 1u);
    EXPECT_EQ(spec.tracks[0].sends[0].target, "rev");
    EXPECT_EQ(spec.tracks[0].sends[0].gain_db, -6.5f);
    EXPECT_FALSE(spec.tracks[0].sends[0].post_fader);

    EXPECT_EQ(spec.tracks[1].id, "inst");
    EXPECT_EQ(spec.tracks[1].folder, "fold"); // only the folder set
    EXPECT_EQ(spec.tracks[1].input_port, std::nullopt); // not an input-port input
    EXPECT_EQ(spec.tracks[1].output, std::nullopt);
    EXPECT_EQ(spec.tracks[2].id, "midi");
    EXPECT_EQ(spec.tracks[2].folder, std::nullopt);

    ASSERT_EQ(spec.folders.size(), 1u);
    EXPECT_EQ(spec.folders[0].id, "fold");
    EXPECT_EQ(spec.folders[0].output, "out-4");
    EXPECT_EQ(spec.folders[0].parent, "outer");
    EXPECT_EQ(spec.folders[0].sends.size(), 1u);

    // A bus with the master role is left out of the returns.
    ASSERT_EQ(spec.returns.size(), 1u);
    EXPECT_EQ(spec.returns[0].id, "rev");
    EXPECT_EQ(spec.returns[0].output, "out-5");
}

TEST(RoutingSpecFromProject, TheMasterOutputComesOnlyFromTheMasterKey) {
    project::Project p = routed_project();
    // Both keys map to "main", so the old entry has to go: with it in place the result would be
    // "main" whichever key was read.
    p.model.mixer_routing.outputs.erase("__master__");
    p.model.mixer_routing.outputs["master-bus"] = "main";
    EXPECT_EQ(routing_spec_from_project(p).master_output, std::nullopt);
}

} // namespace
} // namespace korvanel::audio_engine
