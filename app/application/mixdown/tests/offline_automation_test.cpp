/*
 * Sends automation commands to an offline mixer and measures where a project's content ends. The
 * first test builds a mixer from a project with plug-ins on seven slots, then reads the effect of
 * each command from their parameter stores and from the mixer's strips. The second grows one
 * project step by step, so each expected end depends on the clips added before it.
 */
#include "mixdown_rig.hpp"

#include "korvanel/mixdown/content_end.hpp"
#include "korvanel/mixdown/offline_automation.hpp"
#include "korvanel/mixdown/offline_mixer.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/mixer/mixer_limits.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::mixdown {
namespace {

using namespace testing;
using daw::core::AudioSourceId;
using daw::core::PluginSlotKind;
using daw::engine::MasterCommand;

// Commands name the parameter by this id, while the stores are read at 0, the place of the one
// parameter each plug-in declares.
constexpr std::uint32_t kParam = 7;

// A parameter command reaches the slot its source id and slot kind name, and
// no other; gain and pan commands reach strips and owners.
TEST(OfflineAutomation, EachCommandReachesTheSlotOrStripItNames) {
    daw::testing::TemporaryFolder folder("offline-automation");
    FakePluginHost host;
    // Filled by the factories below while the mixer is built. The shared pointers keep each store
    // readable after its plug-in has been handed over.
    std::map<std::string, std::shared_ptr<daw::plugin_api::PluginParamStore>> stores;
    for (const char* name : {"master", "return", "folder", "inst", "proc", "inst-fx", "track-fx"}) {
        host.add(std::string("/") + name, [&stores, name] {
            auto plugin = FakePlugin::make({.name = name, .params = {{kParam, "p", "", 0.0f, 0, true}}});
            stores[name] = plugin->parameter_store();
            return plugin;
        });
    }
    project::Project p = empty_project();
    p.model.master_bus.effects.push_back(plugin_slot("m", "/master"));
    // The bus has index 3 though it is the only one listed, so index and position cannot be
    // confused: 3 must reach it and 2 nothing.
    project::BusTrack bus = return_bus("r", 3);
    bus.effects.push_back(plugin_slot("r", "/return"));
    p.model.return_buses.push_back(bus);
    project::FolderBusTrack group = folder_bus("f");
    group.effects.push_back(plugin_slot("f", "/folder"));
    // A folder's index is its position here, so f0 pushes the folder with the effect to 1.
    p.model.folder_buses = {folder_bus("f0"), group};
    project::InstrumentTrack keys;
    keys.id = "keys";
    keys.instrument = plugin_slot("inst", "/inst");
    keys.midi_processors.push_back(plugin_slot("proc", "/proc"));
    keys.effects.push_back(plugin_slot("inst-fx", "/inst-fx"));
    project::AudioTrack vocals =
        audio_track("vox", {audio_clip("c", 0, 1, constant_clip(folder.path() / "c.wav", 480, 0.5f))});
    vocals.effects.push_back(plugin_slot("track-fx", "/track-fx"));
    p.model.tracks = {keys, vocals};
    auto built = build_offline_mixer(p, host, {}, kRate, daw::transport::TempoMap::constant(120.0), false);
    ASSERT_TRUE(built) << built.error();
    daw::mixer::Mixer& mixer = built->mixer();
    // The instrument node is keyed by the hash of its slot id, inst, not of its track id, keys.
    const AudioSourceId node{daw::core::stable_hash_u64("inst")};
    const AudioSourceId vox_bus = daw::engine::track_input_source_id("vox");

    struct Case {
        AudioSourceId target;
        PluginSlotKind slot;
        const char* reached; // null: nothing
    };
    const Case cases[] = {
        {daw::mixer::kMasterId, PluginSlotKind::effect(0), "master"},
        {daw::mixer::return_bus_id(3), PluginSlotKind::effect(0), "return"},
        {daw::mixer::return_bus_id(2), PluginSlotKind::effect(0), nullptr},
        {daw::mixer::folder_bus_id(1), PluginSlotKind::effect(0), "folder"},
        {node, PluginSlotKind::instrument(), "inst"},
        {node, PluginSlotKind::midi_processor(0), "proc"},
        {node, PluginSlotKind::effect(0), "inst-fx"},
        {node, PluginSlotKind::effect(1), nullptr},
        {vox_bus, PluginSlotKind::effect(0), "track-fx"},
        {vox_bus, PluginSlotKind::instrument(), nullptr},
    };
    float value = 0.0f;
    for (const Case& c : cases) {
        // A new value for each case, 0.05 up to 0.5, so one left by an earlier case cannot pass
        // for the one just sent.
        value += 0.05f;
        std::map<std::string, float> before;
        for (const auto& [name, store] : stores) before[name] = store->get_or_zero(0);
        apply_automation_command(mixer, built->instrument_sources,
                                 MasterCommand::SetPluginParameter{c.slot, kParam, value, 0, c.target});
        for (const auto& [name, store] : stores) {
            // The null test must come first, as a std::string may not be compared with a null
            // pointer. With null, all seven stores must keep their values.
            const bool reached = c.reached != nullptr && name == c.reached;
            EXPECT_EQ(store->get_or_zero(0), reached ? value : before[name]) << name << " for " << c.target.value;
        }
    }

    // -6 dB is 10^(-6/20), about 0.501187 as a linear gain.
    apply_automation_command(mixer, built->instrument_sources, MasterCommand::SetTrackGainDbAt{-6.0F, 0, node});
    EXPECT_NEAR(mixer.strip(node)->gain, 0.501187f, 1e-6f);
    // The command names the track, but the pan is read from the strip of its clip c.
    apply_automation_command(mixer, built->instrument_sources, MasterCommand::SetTrackOwnerPanAt{1.0F, 0, "vox"});
    EXPECT_EQ(mixer.strip(AudioSourceId{daw::core::stable_hash_u64("c")})->pan, 1.0f);
}

TEST(ContentEnd, TheLatestClipEndOfTheActiveArrangementAndTheTracks) {
    project::Project p = empty_project();
    project::Arrangement other{.id = "other"};
    // Ends at 90 + 10 = 100, which must not count until this arrangement is made active.
    other.clips_by_track.push_back({.track_id = "t", .audio_clips = {audio_clip("far", 90, 10, "x.wav")}});
    p.model.arrangements.push_back(other);
    p.model.arrangements[0].clips_by_track.push_back(
        {.track_id = "m", .midi_clips = {{.id = "m1", .start_beat = 2, .length_beats = 4}}});
    EXPECT_EQ(content_end_beats(p), 6.0);

    // A negative length counts as zero: the clip ends at its start, 7, while 7 - 3 = 4 would leave
    // the answer at 6.
    project::AudioTrack track = audio_track("t", {audio_clip("negative", 7, -3, "x.wav")});
    p.model.tracks.push_back(track);
    EXPECT_EQ(content_end_beats(p), 7.0);
    project::InstrumentTrack keys;
    // A NaN length counts as zero too, so the end moves to the start beat, 8, instead of becoming
    // NaN or being skipped.
    keys.clips.push_back({.id = "nan", .start_beat = 8, .length_beats = std::numeric_limits<double>::quiet_NaN()});
    p.model.tracks.push_back(keys);
    EXPECT_EQ(content_end_beats(p), 8.0);

    p.model.active_arrangement_id = "other";
    EXPECT_EQ(content_end_beats(p), 100.0);
}

} // namespace
} // namespace korvanel::mixdown
