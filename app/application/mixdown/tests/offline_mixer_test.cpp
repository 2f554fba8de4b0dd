/*
 * Builds offline mixers from small projects and checks what they hold, what they leave out and how
 * they refuse. The fixture registers fake plug-ins by path and keeps their probes, which outlive
 * the plug-ins, so a test can count destructions after a failed build. Further tests call the
 * steps around the mixer directly: activating a plug-in and restoring its state, converting sends,
 * finding plug-ins that need a warm-up, and listing output routes. Error texts are compared word
 * for word in most failure tests, so rewording a message breaks them.
 */
#include "mixdown_rig.hpp"

#include "korvanel/mixdown/offline_bus_maps.hpp"
#include "korvanel/mixdown/offline_mixer.hpp"
#include "korvanel/mixdown/offline_output_routing.hpp"
#include "korvanel/mixdown/offline_plugin.hpp"

#include "daw/core/base64.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/engine/effect_chain_target.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/mixer/mixer_limits.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::mixdown {
namespace {

using namespace testing;
using daw::core::AudioSourceId;
using daw::plugin_api::testing::FakePluginProbe;

const auto kTempo = daw::transport::TempoMap::constant(120.0);

// A clip's source in the mixer is keyed by the hash of the clip id, so tests can ask for its
// strip, sends or folder without a lookup.
AudioSourceId clip_source(const std::string& clip_id) { return AudioSourceId{daw::core::stable_hash_u64(clip_id)}; }

// Fixes the rate and tempo, leaving the project and the host as what differs between tests.
// Failure comes back as the error text, not as an exception.
std::expected<OfflineMixer, std::string> build(const project::Project& project, daw::plugin_api::PluginHost& host,
                                               bool raw = false) {
    return build_offline_mixer(project, host, {}, kRate, kTempo, raw);
}

// GoogleTest makes a new fixture for each test, so the folder, the host and the probes start empty
// every time.
class OfflineMixerTest : public ::testing::Test {
protected:
    fs::path clip(const std::string& name, float value = 0.5f) {
        return constant_clip(folder_.path() / (name + ".wav"), 4'800, value);
    }
    // A probe for every instance made from `path`, in creation order.
    std::vector<std::shared_ptr<FakePluginProbe>>& probe(const std::string& path) {
        // A std::map does not move its elements when others are added, so the reference kept by
        // the factory and by the caller stays valid as more paths are registered.
        auto& probes = probes_[path];
        // The list grows only when the host runs this factory. An empty list therefore shows that
        // nothing was instantiated from the path.
        host_.add(path, [&probes] {
            auto plugin = FakePlugin::make({.name = "Probed"});
            probes.push_back(plugin->probe());
            return plugin;
        });
        return probes;
    }

    daw::testing::TemporaryFolder folder_{"offline-mixer"};
    FakePluginHost host_;
    std::map<std::string, std::vector<std::shared_ptr<FakePluginProbe>>> probes_;
};

// A return index past the sixteen return chains used to address folder bus
// index - 16 (both live at the top of the id range): its strip values must
// reach no strip and sends to it no bus.
TEST_F(OfflineMixerTest, AReturnBusBeyondTheReturnChainsHasNoStripAndNoSends) {
    project::Project p = empty_project();
    // Five folders, so that index 20 - 16 = 4 exists and would show any value that strayed from
    // the return bus.
    for (int i = 0; i < 5; ++i) p.model.folder_buses.push_back(folder_bus("f" + std::to_string(i)));
    project::BusTrack far = return_bus("r20", 20);
    // Gain, pan and mute all differ from the values expected of folder 4 below, so a leak of any
    // one of them fails the test.
    far.gain_db = -12.0F;
    far.pan = 1.0F;
    far.mute = true;
    p.model.return_buses.push_back(far);
    project::AudioTrack track = audio_track("t", {audio_clip("c", 0, 1, clip("c"))});
    track.sends.push_back({"r20", 0.0F, true});
    p.model.tracks.push_back(track);

    auto built = build(p, host_);
    ASSERT_TRUE(built) << built.error();
    const auto folder4 = built->mixer().strip(daw::mixer::folder_bus_id(4));
    ASSERT_TRUE(folder4);
    EXPECT_FALSE(folder4->muted);
    EXPECT_EQ(folder4->gain, 1.0f);
    EXPECT_EQ(folder4->pan, 0.0f);
    const auto* sends = built->mixer().sends_of(clip_source("c"));
    // No entry for the source and an empty list both mean that no send was made.
    EXPECT_TRUE(sends == nullptr || sends->empty());

    // Without effects the bus was passed over and the build succeeded; with one it must be
    // refused, since the plug-in would have no chain to sit in.
    p.model.return_buses[0].effects.push_back(plugin_slot("fx", "/fx.vst3"));
    // Registered so that a missing bundle cannot be the cause of the refusal, and so that an
    // instance made too early would be seen.
    probe("/fx.vst3");
    auto refused = build(p, host_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "return bus index 20 out of range (bus id r20)");
    EXPECT_TRUE(probes_["/fx.vst3"].empty()) << "nothing is instantiated for a bus that cannot hold it";
}

TEST_F(OfflineMixerTest, SlotFailuresNameTheSlotAndDestroyWhatWasMade) {
    auto made = [](FakePlugin::Options options, bool pre_activate = false) {
        auto plugin = FakePlugin::make(std::move(options));
        if (pre_activate) (void)plugin->activate(kRate, 64); // a second activation is refused
        return plugin;
    };
    struct Case {
        const char* name;
        // A factory and not a plug-in, because each plug-in is moved into the call under test and
        // owned by it from then on.
        std::function<std::unique_ptr<FakePlugin>()> plugin;
        std::optional<std::string> state;
        std::optional<std::string> controller_state;
        std::string expected;
    };
    // Decodes without error, so the restore case gets past the decoder and fails in the plug-in
    // itself.
    const std::string valid = daw::core::base64_encode(std::string_view("abc"));
    // Each case stops at a different step. The text abc has 3 characters where base64 comes in
    // groups of four, so its length is refused; @@@@ has a valid length and fails at its first
    // character, offset 0.
    const Case cases[] = {
        {"activation", [&] { return made({}, true); }, std::nullopt, std::nullopt,
         "activate plugin fx: PluginError { kind: ActivateFailed, message: \"activate: already active\" }"},
        {"component state", [&] { return made({}); }, "abc", std::nullopt,
         "decode plugin state fx: invalid length 3"},
        {"controller state", [&] { return made({}); }, std::nullopt, "@@@@",
         "decode controller state fx: invalid character at offset 0"},
        {"restore", [&] { return made({.state_error = PluginError{PluginErrorKind::StateFailed, "bad state"}}); },
         valid, std::nullopt, "restore plugin state bundle fx: PluginError { kind: StateFailed, message: \"bad state\" }"},
    };
    for (const Case& c : cases) {
        auto plugin = c.plugin();
        // Taken before the move below, after which the plug-in can no longer be reached from here.
        const auto probe = plugin->probe();
        project::TrackPlugin slot = plugin_slot("fx", "/fx.vst3");
        slot.state_base64 = c.state;
        slot.controller_state_base64 = c.controller_state;
        auto result = activate_and_restore_plugin(std::move(plugin), slot, kRate);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        // Exactly one: a failed slot must release its plug-in, and must not do so twice.
        EXPECT_EQ(probe->destroy_calls.load(), 1u) << c.name;
    }

    // No factory is registered for this path, so the failure comes from the host before there is a
    // plug-in to activate. The message carries both the slot id and the path.
    project::TrackPlugin missing = plugin_slot("eq", "/nowhere/EQ.vst3");
    auto not_found = instantiate_effect(host_, missing, kRate);
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error(),
              "instantiate plugin eq: PluginError { kind: NotFound, message: \"no bundle at /nowhere/EQ.vst3\" }");
}

TEST_F(OfflineMixerTest, APluginGetsItsSavedStateAndIsActivatedForOfflineBlocks) {
    project::TrackPlugin slot = plugin_slot("fx", "/fx.vst3");
    slot.state_base64 = daw::core::base64_encode(std::string_view("saved"));
    slot.controller_state_base64 = "";
    auto plugin = FakePlugin::make({});
    const auto probe = plugin->probe();
    auto ready = activate_and_restore_plugin(std::move(plugin), slot, 44'100);
    ASSERT_TRUE(ready) << ready.error();
    // The rate is the one passed in by the caller, while the largest block is the fixed offline
    // block size. A render that sends longer blocks would break what the plug-in was told here.
    EXPECT_EQ(probe->activated_sample_rate.load(), 44'100u);
    EXPECT_EQ(probe->activated_max_frames.load(), kOfflineBlockFrames);
    // Read back from the plug-in, which shows that it received the decoded bytes and not the
    // base64 text.
    const auto state = (*ready)->get_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(std::string(state->begin(), state->end()), "saved");
}

// Every plug-in the construction made is destroyed when it fails part-way.
TEST_F(OfflineMixerTest, AFailedConstructionDestroysThePluginsBuiltBeforeIt) {
    project::Project p = empty_project();
    // The master effect is built before those of the return buses, so it already exists when the
    // missing one fails.
    p.model.master_bus.effects.push_back(plugin_slot("m", "/master.vst3"));
    project::BusTrack bus = return_bus("r", 0);
    bus.effects.push_back(plugin_slot("missing", "/missing.vst3"));
    p.model.return_buses.push_back(bus);
    auto& master = probe("/master.vst3");
    auto built = build(p, host_);
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().starts_with("instantiate plugin missing: PluginError { kind: NotFound")) << built.error();
    // Proves that the master plug-in was really made; without an instance there would be no
    // destruction to check.
    ASSERT_EQ(master.size(), 1u);
    EXPECT_EQ(master[0]->destroy_calls.load(), 1u);
}

TEST_F(OfflineMixerTest, AMidiProcessorThatIsNotInstalledKeepsItsSlot) {
    project::Project p = empty_project();
    project::InstrumentTrack track;
    track.id = "keys";
    track.name = "Keys";
    track.instrument = plugin_slot("inst", "/inst.vst3");
    // The host knows arp and chord but not gone, which sits between them so that a dropped slot
    // would shift chord from 2 to 1.
    track.midi_processors = {plugin_slot("arp", "/arp.vst3"), plugin_slot("gone", "/gone.vst3"),
                             plugin_slot("chord", "/chord.vst3", true)};
    p.model.tracks.push_back(track);
    host_.add("/inst.vst3", [] { return FakePlugin::make({.name = "Inst"}); });
    host_.add("/arp.vst3", [] { return FakePlugin::make({.name = "Arp"}); });
    host_.add("/chord.vst3", [] { return FakePlugin::make({.name = "Chord"}); });

    auto built = build(p, host_);
    ASSERT_TRUE(built) << built.error();
    const AudioSourceId node_id{daw::core::stable_hash_u64("inst")};
    EXPECT_EQ(built->instrument_sources, std::vector<AudioSourceId>{node_id});
    auto* node = daw::engine::downcast_plugin_node_mut(built->mixer(), node_id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->debug_label(), "mixdown / Keys");
    ASSERT_EQ(node->midi_processor_count(), 3u);
    EXPECT_EQ(node->midi_processor_mut(0)->descriptor().info.name, "Arp");
    // The absent processor stays as a null entry. Slots are addressed by index, so closing the gap
    // would send commands meant for chord to the wrong place.
    EXPECT_EQ(node->midi_processor_mut(1), nullptr);
    EXPECT_EQ(node->midi_processor_mut(2)->descriptor().info.name, "Chord");

    // The render plays a note through the chain with its placeholder.
    project::MidiClip phrase{.id = "phrase", .start_beat = 0.0, .length_beats = 2.0};
    phrase.notes.push_back({.id = "a4", .pitch = 69, .velocity = 100, .start_beat = 0.5, .length_beats = 1.0});
    // The project holds its own copy of the track, so the clip has to be added there and not to
    // the local variable.
    std::get<project::InstrumentTrack>(p.model.tracks[0]).clips.push_back(phrase);
    auto rendered = Render{p, host_}.into(folder_.path() / "mix.wav");
    ASSERT_TRUE(rendered) << rendered.error();
    // The length follows the clip, 2 beats, and not the note, which ends at 0.5 + 1.0 = 1.5.
    EXPECT_EQ(*rendered, MixdownOutcome::completed(2 * kFramesPerBeat));

    // Only the kind of failure changes: a bundle that is not found leaves an empty slot, but one
    // whose factory fails stops the whole build.
    host_.add_failure("/gone.vst3", PluginError{PluginErrorKind::FactoryFailed, "factory refused"});
    auto refused = build(p, host_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "instantiate MIDI processor gone: PluginError { kind: FactoryFailed, message: \"factory refused\" }");
}

TEST_F(OfflineMixerTest, OnlyTheFirstSixteenFolderBusesExist) {
    project::Project p = empty_project();
    // Seventeen folders, f0 to f16, one more than the mixer has room for; f15 is the last with a
    // bus.
    for (int i = 0; i < 17; ++i) p.model.folder_buses.push_back(folder_bus("f" + std::to_string(i)));
    p.model.folder_buses[15].gain_db = -6.0F;
    project::AudioTrack last = audio_track("last", {audio_clip("in15", 0, 1, clip("a"))});
    last.folder_bus_id = "f15";
    project::AudioTrack beyond = audio_track("beyond", {audio_clip("in16", 0, 1, clip("b"))});
    beyond.folder_bus_id = "f16";
    // The output bus, where given, is the folder a track plays into.
    beyond.output_bus_id = "f16";
    p.model.tracks = {last, beyond};

    auto built = build(p, host_);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->mixer().source_folder(clip_source("in15")), std::optional<std::uint8_t>(15));
    // The track is not refused and its clip stays in the project; its source just belongs to no
    // folder.
    EXPECT_EQ(built->mixer().source_folder(clip_source("in16")), std::nullopt);
    EXPECT_NEAR(built->mixer().strip(daw::mixer::folder_bus_id(15))->gain, 0.501187f, 1e-6f);
}

// Six sends go in and four come out. The master and folder ids are not in the map and are dropped,
// while repeated targets are kept apart and not merged.
TEST(OfflineBusMaps, SendsReachOnlyKnownReturnBusesInTheirOrder) {
    const ReturnIndexMap returns{{"r0", 0}, {"r3", 3}};
    const std::vector<project::SendAmount> sends = {
        {"r3", -6.0F, false},
        {"__master__", 0.0F, true},
        {"folder", 0.0F, true},
        {"r0", -std::numeric_limits<float>::infinity(), true},
        {"r3", std::numeric_limits<float>::quiet_NaN(), true},
        {"r0", 20.0F, true},
    };
    const auto converted = convert_sends(sends, returns);
    ASSERT_EQ(converted.size(), 4u);
    // -6 dB gives 10^(-6/20), about 0.501187.
    EXPECT_NEAR(converted[0].level, 0.501187f, 1e-6f);
    EXPECT_EQ(converted[0].return_index, 3u);
    EXPECT_FALSE(converted[0].post_fader);
    // Minus infinity dB is silence, level 0. The send itself is kept, as is the NaN one after it,
    // which also becomes 0 so that no NaN gets into the mix.
    EXPECT_EQ(converted[1], (daw::audio_graph::RenderSend{0.0f, 0, true}));
    EXPECT_EQ(converted[2], (daw::audio_graph::RenderSend{0.0f, 3, true}));
    // 20 dB would be a factor of 10, but the level is capped at 4.
    EXPECT_EQ(converted[3], (daw::audio_graph::RenderSend{4.0f, 0, true}));
}

// Each place that can hold a plug-in is tried alone. Effects and instruments count; a MIDI
// processor without an instrument does not.
TEST(OfflineBusMaps, PluginsThatAWarmUpServesAreFound) {
    struct Case {
        const char* name;
        std::function<void(project::Project&)> change;
        bool expected;
    };
    const Case cases[] = {
        {"nothing", [](project::Project&) {}, false},
        {"master effect", [](project::Project& p) { p.model.master_bus.effects.push_back(plugin_slot("a", "/a")); },
         true},
        {"return effect",
         [](project::Project& p) {
             p.model.return_buses.push_back(return_bus("r", 0));
             p.model.return_buses[0].effects.push_back(plugin_slot("a", "/a"));
         },
         true},
        {"folder effect",
         [](project::Project& p) {
             p.model.folder_buses.push_back(folder_bus("f"));
             p.model.folder_buses[0].effects.push_back(plugin_slot("a", "/a"));
         },
         true},
        {"audio track insert",
         [](project::Project& p) {
             project::AudioTrack t = audio_track("t", {});
             t.effects.push_back(plugin_slot("a", "/a"));
             p.model.tracks.push_back(t);
         },
         true},
        {"instrument",
         [](project::Project& p) {
             project::InstrumentTrack t;
             t.instrument = plugin_slot("a", "/a");
             p.model.tracks.push_back(t);
         },
         true},
        {"instrument track effect",
         [](project::Project& p) {
             project::InstrumentTrack t;
             t.effects.push_back(plugin_slot("a", "/a"));
             p.model.tracks.push_back(t);
         },
         true},
        {"MIDI processor alone",
         [](project::Project& p) {
             project::InstrumentTrack t;
             t.midi_processors.push_back(plugin_slot("a", "/a"));
             p.model.tracks.push_back(t);
         },
         false},
    };
    for (const Case& c : cases) {
        // A fresh project for each case, or a plug-in added by an earlier one would make the later
        // answers true.
        project::Project p = empty_project();
        c.change(p);
        EXPECT_EQ(project_has_plugins(p), c.expected) << c.name;
    }
}

TEST(OfflineOutputRouting, RoutesFollowTheOutputsMapInNodeOrder) {
    project::Project p = empty_project();
    // Three entries must give no route: midi belongs to a MIDI track, and r20 and f16 lie past the
    // sixteen return and folder buses. Their order here differs from the order expected of the
    // routes.
    p.model.mixer_routing.outputs = {{"__master__", "main"}, {"keys", "out 3"}, {"midi", "x"}, {"f1", "bus out"},
                                     {"r2", "fx out"},       {"r20", "y"},      {"f16", "z"}};
    project::MidiTrack midi;
    midi.id = "midi";
    project::InstrumentTrack keys;
    keys.id = "keys";
    p.model.tracks = {midi, keys};
    for (int i = 0; i < 17; ++i) p.model.folder_buses.push_back(folder_bus("f" + std::to_string(i)));
    // r2 is second in the list, yet its route must carry 2, the bus's own index, and not its
    // position.
    p.model.return_buses = {return_bus("r20", 20), return_bus("r2", 2)};

    const auto routes = build_offline_logical_output_routing(p);
    std::vector<std::pair<std::string, std::string>> seen;
    // A route without a port is written as a dash, which matches no expected entry and so fails
    // the test instead of reading an empty optional.
    for (const auto& route : routes) seen.emplace_back(route.source.debug_text(), route.port ? route.port->value : "-");
    // Master first, then tracks, folders and returns. Folders with no entry in the outputs map,
    // such as f0, get no route at all.
    const std::vector<std::pair<std::string, std::string>> expected = {{"Master", "main"},
                                                                       {"Track { track_id: \"keys\" }", "out 3"},
                                                                       {"Folder { folder_index: 1 }", "bus out"},
                                                                       {"Return { return_index: 2 }", "fx out"}};
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace korvanel::mixdown
