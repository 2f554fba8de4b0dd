// The instance commands with the project's VST3 test bundles, loaded by the
// VST3 host whose main-thread executor runs on the rig's loop thread: an
// instrument that plays, the Gain effect's latency and state, plug-ins
// without a controller state, and one that fails to activate.

#include "instance_command_rig.hpp"

#include "daw/core/base64.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"
#include "daw/core/plugin_slot_kind.hpp"
#include "daw/testing/scoped_environment.hpp"
#include "korvanel/plugin_runtime/plugin_param_throttle.hpp"
#include "korvanel/plugin_runtime/plugin_target.hpp"

#include "outside_bundles.hpp"
#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
namespace vst3_testing = daw::plugin_vst3::testing;

// Creates real VST3 plug-ins through the same command the interface uses, then steps the audio by
// hand or lets it run, and compares the sound, registries, saved states and panic reports with
// what each bundle should cause. Tests that need a note send it to an instrument as an engine
// command and pump blocks, while the state test starts the audio thread first, because its
// requests wait for an answer. The create command takes path and class id joined by a bar, which
// is what this helper builds.
std::string plugin_id_of(const PluginIdentifier& identifier) { return identifier.path + "|" + identifier.class_id; }

// Note on 60 at the next block.
daw::engine::MasterCommand note_on(AudioSourceId instrument) {
    // The command owns its event block through a unique pointer, so every note needs a freshly
    // built command.
    return daw::engine::MasterCommand::EnqueueLiveMidiBlock{
        instrument, std::make_unique<daw::audio_api::MidiEventBlock>(daw::audio_api::MidiEventBlock::from_events(
                        0, 256, {daw::audio_api::TimedMidiEvent::note_on(0, 60, 100, 0)}, 0))};
}

// Takes absolute values so that a negative swing counts too: samples 0.1 and -0.3 give 0.3. An
// empty block gives 0.
float peak(const std::vector<float>& block) {
    float loudest = 0.0f;
    for (const float sample : block) loudest = std::max(loudest, std::abs(sample));
    return loudest;
}

class PluginVst3Instance : public ::testing::Test {
protected:
    // Returns the command's own result, so a test can assert success or read the refusal. Inserts
    // without a named track land on "keys", behind the instrument that the tests create there
    // first.
    std::expected<std::string, std::string> create(const PluginIdentifier& identifier, std::string slot,
                                                   std::string instance_id, std::string track = "keys") {
        return rig.create({.track_id = std::move(track),
                           .plugin_id = plugin_id_of(identifier),
                           .slot = std::move(slot),
                           .instance_id = std::move(instance_id)});
    }
    PluginStateServices services() { return rig.state_services(); }

    InstanceCommandRig rig{true};
};

// Automation reaches the processor in the next block and, through the
// parameter throttle, the separate controller on the main thread (the
// editor shows the controller's value) a cycle or two later.
TEST_F(PluginVst3Instance, AutomationReachesTheControllerOnTheMainThreadThroughTheThrottle) {
    ASSERT_TRUE(create(vst3_testing::synth_class(), "instrument", "synth"));
    ASSERT_TRUE(create(vst3_testing::gain_class(), "insert", "gain"));
    // Goes through the process-wide module cache so that the symbols below come from the library
    // the created instance runs in; the values they report live inside that library.
    auto module = daw::plugin_vst3::process_module_cache()->load(vst3_testing::test_bundle("Gain"));
    ASSERT_TRUE(module);
    void* handle = (*module)->library().handle();
    // The casts must match the bundle's exported signatures, since dlsym returns an untyped
    // address. The check below catches a missing symbol, not a wrong signature.
    const auto controller_value = reinterpret_cast<double (*)(std::uint32_t)>(::dlsym(handle, "dtp_test_controller_value"));
    const auto set_param_thread = reinterpret_cast<unsigned long (*)()>(::dlsym(handle, "dtp_test_set_param_thread"));
    ASSERT_TRUE(controller_value && set_param_thread);
    // Runs a job on the loop thread and returns its result, so the controller is read on the
    // thread that also changes it.
    const auto on_loop = [&](auto job) { return rig.loop.run(std::move(job)); };
    // The starting value has to differ from 0.25, or the wait further down would succeed without
    // any automation.
    ASSERT_NE(on_loop([&] { return controller_value(DTP_GAIN_PARAM_GAIN); }), 0.25);

    const auto target = plugin_runtime::resolve_plugin_target(rig.instance_map, source_of("gain"), "gain");
    ASSERT_TRUE(target) << target.error();
    ASSERT_TRUE(rig.engine_state.send(daw::engine::MasterCommand::SetPluginParameter{
        daw::core::PluginSlotKind::effect(target->index), DTP_GAIN_PARAM_GAIN, 0.25f, 0, target->source_id}));
    // The throttle does not exist yet, so the change made in these blocks has to be kept until it
    // starts and picks it up.
    rig.pump(2);

    const auto sink = std::make_shared<plugin_runtime::testing::RecordingEventSink>();
    auto handle_state = std::make_shared<plugin_runtime::PluginParamThrottleHandle>();
    const auto started = std::chrono::steady_clock::now();
    {
        // The aliasing constructor with an empty owner makes a shared pointer that refers to the
        // rig's registry without owning it. That holds only because the throttle ends with this
        // inner scope, while the rig lives until the test is over.
        const auto throttle = plugin_runtime::spawn_plugin_param_throttle(
            std::shared_ptr<const plugin_runtime::PluginParamRegistry>(std::shared_ptr<void>(), &rig.params),
            handle_state, sink);
        // Exact comparison works because 0.25 is a power of two and survives the conversion from
        // float to double unchanged.
        EXPECT_TRUE(daw::testing::eventually([&] { return on_loop([&] { return controller_value(DTP_GAIN_PARAM_GAIN); }) == 0.25; },
                                             std::chrono::seconds(1)));
    }
    // The time is printed for information; the only limit enforced is the one second above. It
    // includes starting the throttle.
    std::printf("[ figures  ] automation reached the controller after %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    EXPECT_EQ(set_param_thread(), on_loop([] { return static_cast<unsigned long>(pthread_self()); }));
}

TEST_F(PluginVst3Instance, TheSynthPlaysThroughTheGainAndTheDelayTableHoldsTheGainsLatency) {
    ASSERT_TRUE(create(vst3_testing::synth_class(), "instrument", "synth"));
    ASSERT_TRUE(create(vst3_testing::gain_class(), "insert", "gain"));
    // The table is keyed by the source that feeds the chain, so the Gain's 16 samples stand under
    // the synth's id and not under the Gain's.
    EXPECT_EQ(rig.worker.last_table()[source_of("synth")], 16u);
    const auto params = rig.params.find(source_of("gain"));
    ASSERT_NE(params, nullptr);
    EXPECT_TRUE(std::ranges::any_of(params->params, [](const auto& p) { return p.id == DTP_GAIN_PARAM_GAIN; }));

    ASSERT_TRUE(rig.engine_state.send(note_on(source_of("synth"))));
    float loudest = 0.0f;
    // Keeps the loudest of eight blocks, because the note comes out late by the Gain's latency and
    // one block need not hold its peak.
    for (int block = 0; block < 8; ++block) loudest = std::max(loudest, peak(rig.pump()));
    EXPECT_GT(loudest, 0.01f);
}

TEST_F(PluginVst3Instance, TheGainsStateRoundTripsAndPlugInsWithoutControllerStateAnswerNull) {
    // All three sit on the master, which takes inserts without an instrument being created first.
    ASSERT_TRUE(create(vst3_testing::gain_class(), "insert", "gain", "__master__"));
    ASSERT_TRUE(create(vst3_testing::plain_class(), "insert", "plain", "__master__"));
    ASSERT_TRUE(create(vst3_testing::gain_class("StatelessController"), "insert", "stateless", "__master__"));
    // State requests block until the engine has answered, so blocks must be running on another
    // thread from here on.
    rig.run_audio();

    const auto saved = plugin_instance_get_state(services(), "gain");
    ASSERT_TRUE(saved) << saved.error();
    // The test relies on a layout that starts with the mark "DTPS" and has a float at offset 8.
    // That float covers bytes 8 to 11, so requiring more than 12 bytes keeps the write in range;
    // memcpy avoids assuming alignment in the byte buffer.
    auto bytes = daw::core::base64_decode(*saved).value();
    ASSERT_GT(bytes.size(), 12u);
    ASSERT_EQ(std::memcmp(bytes.data(), "DTPS", 4), 0);
    const float changed = 0.125f;
    std::memcpy(bytes.data() + 8, &changed, sizeof changed);
    const std::string written = daw::core::base64_encode(bytes);
    ASSERT_TRUE(plugin_instance_set_state(services(), "gain", written));
    EXPECT_EQ(plugin_instance_get_state(services(), "gain"), written);
    const auto controller = plugin_instance_get_controller_state(services(), "gain");
    ASSERT_TRUE(controller) << controller.error();
    ASSERT_TRUE(controller->has_value()) << "the Gain has its own controller state";
    // Two layers are unwrapped: the outer one says whether the request succeeded, the inner one
    // whether a controller state exists.
    EXPECT_EQ(daw::core::base64_decode(**controller).value().size(), 8u);

    // A missing controller state is a successful answer holding null, not an error, and it must be
    // the same for both kinds of plug-in.
    for (const std::string id : {"plain", "stateless"}) {
        const auto none = plugin_instance_get_controller_state(services(), id);
        ASSERT_TRUE(none) << none.error();
        EXPECT_EQ(*none, std::nullopt) << id;
    }
    const auto bundle =
        plugin_instance_get_state_bundle(services(), "stateless", vst3_testing::gain_class("StatelessController"));
    ASSERT_TRUE(bundle) << bundle.error();
    // Here the processor has a state while the controller has none, so one part of the bundle may
    // be null without emptying the other.
    EXPECT_FALSE(bundle->state_base64.empty());
    EXPECT_EQ(bundle->controller_state_base64, std::nullopt);
    const auto plain = plugin_instance_get_state_bundle(services(), "plain", vst3_testing::plain_class());
    ASSERT_TRUE(plain) << plain.error();
    // The two absences are written differently: an empty processor state is an empty string, a
    // missing controller state is null.
    EXPECT_EQ(json::to_compact_json(*plain), R"({"stateBase64":"","controllerStateBase64":null})");
}

// An insert whose plug-in starts failing in process is watched on a track of
// every kind and on the buses, and reported as instruments are: a crash for
// each rise of its panic count, once auto-bypassed; and so again after it is
// re-enabled. (Of these owners the instrument track and the master render
// here without routing; the others only when something feeds them.)
TEST_F(PluginVst3Instance, AnInsertThatFailsInProcessIsReportedOnEveryKindOfOwner) {
    ASSERT_TRUE(create(vst3_testing::synth_class(), "instrument", "synth"));
    // No instrument is created on "vocals", so it is marked as an effect owner by hand before its
    // insert is added.
    rig.engine_state.mark_track_effect_owner("vocals");
    // Set after the synth was created and before the inserts are, and undone when the test's scope
    // ends, so other tests do not inherit the failure.
    const daw::testing::ScopedEnvironment failing({{"DAW_VST3_TEST_FAIL_PROCESS_AFTER", std::string("3")}});
    const std::set<std::string> tracks = {"keys", "vocals", "__master__", "__return_2__", "__folder_5__"};
    const std::set<std::string> rendered = {"keys", "__master__"};
    // Each id contains its track's name, which lets the checks below match an instance with the
    // track it is reported on.
    for (const std::string& track : tracks) ASSERT_TRUE(create(vst3_testing::plain_class(), "insert", "fx-" + track, track));
    std::set<std::string> watched;
    for (const auto& [id, entry] : rig.panic_monitor.entries()) {
        // The instrument is watched by the same monitor, so it is left out before the inserts'
        // tracks are compared.
        if (id == "synth") continue;
        watched.insert(entry->track_id);
        EXPECT_EQ(id, "fx-" + entry->track_id);
    }
    EXPECT_EQ(watched, tracks);

    // What the monitor reported per instance: crashes, auto-bypasses and the tracks named.
    struct Heard {
        int crashes = 0;
        int bypasses = 0;
        std::set<std::string> tracks;
    };
    // Polls after every single block, so that rises of the panic count in different blocks are
    // reported separately. The map is local, so each call counts from zero and the second round
    // cannot pass on reports from the first.
    const auto listen = [&](int blocks) {
        std::map<std::string, Heard> heard;
        const daw::engine::PanicReportSink sink = [&](daw::engine::PanicReport report) {
            std::visit(
                [&](const auto& event) {
                    Heard& of = heard[event.instance_id];
                    of.tracks.insert(event.track_id);
                    // Every report other than an auto-bypass is counted as a crash; a new kind of
                    // report in the variant would land there as well.
                    if constexpr (std::is_same_v<std::decay_t<decltype(event)>, daw::engine::AutoBypassedReport>) {
                        ++of.bypasses;
                        EXPECT_EQ(event.display_label, "DTP Plain") << "the class's name";
                    } else {
                        ++of.crashes;
                    }
                },
                report);
        };
        for (int block = 0; block < blocks; ++block) {
            rig.pump(1);
            daw::engine::panic_monitor::poll_registry(rig.panic_monitor, sink);
        }
        return heard;
    };
    auto heard = listen(12);
    EXPECT_FALSE(heard.contains("synth")) << "the instrument plays on";
    for (const std::string& track : rendered) {
        SCOPED_TRACE(track);
        // Indexing adds an empty entry for an instance that was never reported, so a silent one
        // fails on its zero crashes. The check that "synth" is absent has to use contains() for
        // the same reason.
        const Heard& of = heard["fx-" + track];
        EXPECT_GE(of.crashes, 1);
        // Exactly one bypass within twelve blocks shows that it is announced once and not again at
        // each later poll.
        EXPECT_EQ(of.bypasses, 1);
        EXPECT_EQ(of.tracks, std::set<std::string>{track});
    }

    for (const std::string& track : rendered) {
        // The engine set the bypass itself; switching it on and then off through the command is
        // how the user's path brings the insert back into processing.
        ASSERT_TRUE(plugin_instance_set_bypass(rig.bypass_services(), "fx-" + track, std::nullopt, true));
        ASSERT_TRUE(plugin_instance_set_bypass(rig.bypass_services(), "fx-" + track, std::nullopt, false));
    }
    // The plug-in still fails, so the whole sequence must repeat: new crashes, then one more
    // bypass.
    heard = listen(6);
    for (const std::string& track : rendered) {
        SCOPED_TRACE(track);
        EXPECT_GE(heard["fx-" + track].crashes, 1) << "re-enabled, it is heard again";
        EXPECT_EQ(heard["fx-" + track].bypasses, 1);
    }
}

// The DPF and JUCE bundles of the shared plug-in folder, each alone on the
// master behind the test synth playing a note: created through the real
// loader, they process every block without an error, and all but the one that
// delays by a second pass the note on.
TEST_F(PluginVst3Instance, TheSharedDpfAndJuceEffectsLoadAndProcessOnTheMaster) {
    struct Bundle {
        const char* bundle;
        const char* class_id;
        bool heard_at_once;
    };
    const Bundle bundles[] = {
        {"d_latency.vst3", "2046504473616C6374614C6400000000", false},
        {"d_meters.vst3", "2046504473616C6372744D6472747344", true},
        {"d_info.vst3", "2046504473616C636F664E6472747344", true},
        {"d_states.vst3", "2046504473616C637374536472747344", true},
        {"3BandEQ.vst3", "2046504473616C635145334400000000", true},
        {"GainPlugin.vst3", "ABCDEF019182FAEB4D616E7549686274", true},
        {"LatJuce.vst3", "ABCDEF019182FAEB467874724C744A63", true},
    };
    // Stops the test before anything is created if a bundle is absent. The names repeat the table
    // above, so a bundle added there belongs in this list too.
    ASSERT_TRUE(vst3_testing::outside_bundles_present({"d_latency.vst3", "d_meters.vst3", "d_info.vst3",
                                                       "d_states.vst3", "3BandEQ.vst3", "GainPlugin.vst3",
                                                       "LatJuce.vst3"}));
    ASSERT_TRUE(create(vst3_testing::synth_class(), "instrument", "synth"));
    for (const Bundle& bundle : bundles) {
        SCOPED_TRACE(bundle.bundle);
        const std::string id = std::string("shared-") + bundle.bundle;
        ASSERT_TRUE(create(vst3_testing::outside_class(bundle.bundle, bundle.class_id), "insert", id, "__master__"));
        // A new note for every bundle, so that none depends on what is left of the note played for
        // the one before.
        ASSERT_TRUE(rig.engine_state.send(note_on(source_of("synth"))));
        float loudest = 0.0f;
        for (int block = 0; block < 16; ++block) {
            for (const float sample : rig.pump()) {
                // Checked for each sample because the maximum would hide a NaN: comparing with NaN
                // is false, so std::max would simply keep the earlier value.
                ASSERT_TRUE(std::isfinite(sample));
                loudest = std::max(loudest, std::abs(sample));
            }
        }
        if (bundle.heard_at_once) {
            EXPECT_GT(loudest, 0.01f);
        }
        // The entries are kept in a local, since the iterator found in them is used until the
        // counter has been read.
        const auto entries = rig.panic_monitor.entries();
        const auto watched = std::ranges::find(entries, id, [](const auto& entry) { return entry.first; });
        ASSERT_NE(watched, entries.end());
        EXPECT_EQ(watched->second->counter->load(), 0u) << "every process call succeeded";
        // Removing and settling before the next round keeps each bundle alone on the master;
        // otherwise later ones would process the output of earlier ones.
        ASSERT_TRUE(plugin_instance_remove(rig.remove_services(), id));
        ASSERT_TRUE(rig.settle());
    }
}

TEST_F(PluginVst3Instance, APlugInThatFailsToActivateIsDestroyedAndNothingIsRegistered) {
    // The count covers the whole process and may already include instances from other tests, so it
    // is compared with its value before, not with zero.
    const std::size_t quarantined = daw::plugin_vst3::quarantined_count();
    auto refused = create(vst3_testing::plain_class("FailActivate"), "insert", "broken", "__master__");
    ASSERT_FALSE(refused);
    // Only the prefix is compared; the text after it is shown if the check fails but is not fixed
    // by the test.
    EXPECT_TRUE(refused.error().starts_with("audio io error: ActivateFailed: ")) << refused.error();
    EXPECT_FALSE(rig.instance_map.entries()->contains(source_of("broken")));
    EXPECT_EQ(rig.params.find(source_of("broken")), nullptr);
    EXPECT_EQ(daw::plugin_vst3::quarantined_count(), quarantined) << "torn down on the main thread in time";
}

TEST_F(PluginVst3Instance, AProcessorWhoseBundleIsGoneBecomesAPlaceholderOnRestore) {
    ASSERT_TRUE(create(vst3_testing::synth_class(), "instrument", "synth"));
    // The class id is a real one and only the path leads nowhere, so the missing bundle is what
    // the creation has to cope with.
    const PluginIdentifier gone = PluginIdentifier::vst3("/nonexistent/Gone.vst3", vst3_testing::plain_class().class_id);
    // Creation succeeds here, unlike the failed activation above, and the chain check below shows
    // that the placeholder keeps its position under the instrument.
    ASSERT_TRUE(create(gone, "midiProcessor", "gone"));
    EXPECT_EQ(rig.midi_chain(source_of("synth")), std::vector{source_of("gone")});
}

// The teardown of an instrument track announces nothing, so the editor
// factories of its plug-ins go on the main thread before the retired
// instrument node does: each holds its own references to the controller and
// the module, so neither release reaches into the other (the sanitizers watch).
TEST_F(PluginVst3Instance, AnInstrumentTracksEditorFactoriesMayGoBeforeItsRetiredNode) {
    const std::size_t quarantined = daw::plugin_vst3::quarantined_count();
    ASSERT_TRUE(create(vst3_testing::synth_class(), "instrument", "synth"));
    ASSERT_TRUE(create(vst3_testing::gain_class("Editor"), "insert", "editor"));
    // Without a registered factory the early release below would have nothing to release, and the
    // test would prove nothing.
    ASSERT_NE(rig.window_registry.get(source_of("editor")), nullptr) << "the Editor's view factory is registered";
    ASSERT_TRUE(rig.engine_state.send(note_on(source_of("synth"))));
    // Lets the note sound through the editor's insert, so the teardown meets a chain that is in
    // use.
    rig.pump(4);

    ASSERT_TRUE(korvanel::audio_commands::destroy_track_runtime_owner(
        rig.teardown_services(), {"keys", korvanel::audio_commands::TrackInputRuntimeKind::Instrument}));
    rig.loop.drain(); // the factories are released now, the node is still on the audio thread
    EXPECT_TRUE(rig.window_registry.ids().empty());
    // The first block after the teardown is silent, and running it gives the audio thread the
    // chance to let go of the node that settle() then waits for.
    EXPECT_FLOAT_EQ(peak(rig.pump()), 0.0f);
    ASSERT_TRUE(rig.settle());
    // An unchanged count means that no instance ended in quarantine, although its factory went
    // first.
    EXPECT_EQ(daw::plugin_vst3::quarantined_count(), quarantined);
}

} // namespace
} // namespace korvanel::ui::plugin_commands
