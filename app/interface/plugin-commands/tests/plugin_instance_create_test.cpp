// Instance creation over a running engine on the fake back end and fake
// plug-ins: ids, the refusals that change nothing, the three slot paths with
// what the engine then plays, an instrument replacing another, placeholders
// of vanished MIDI processors and the delay table.

#include "instance_command_rig.hpp"
#include "runtime_snapshot.hpp"

#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/engine/source_ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace testing;
using plugin_runtime::PluginInstanceKind;

// Drives instance creation from the argument record to the sound of the next block. Each test
// offers fake plug-ins by name, creates instances through the rig and then compares the
// registries, the chains and the level the engine plays. Tests of refusals take a snapshot of the
// runtime before the call and expect an equal one after it, so a creation that fails halfway shows
// up as a difference. Inserts and MIDI processors on an ordinary track need an instrument there
// first, which is why most tests begin by adding one.
constexpr std::string_view kInstrument = kInstrumentSlot;
constexpr std::string_view kInsert = kInsertSlot;
constexpr std::string_view kMidi = kMidiProcessorSlot;

// The first sample of the left channel of the next block.
float level_of(InstanceCommandRig& rig) { return rig.pump()[0]; }

class PluginInstanceCreate : public ::testing::Test {
protected:
    // Offering only makes a plug-in available; an instance exists once a test creates it. Gain16
    // leaves the level alone but reports a latency and a parameter, while Double changes the level
    // and reports no latency, so sound and delay can be checked apart.
    void SetUp() override {
        rig.fakes->offer("Tone", {.process = writes(0.25f)});
        rig.fakes->offer("Gain16", {.latency_samples = 16, .params = {{.id = 7, .name = "Gain", .unit = "dB"}}});
        rig.fakes->offer("Arp", {.latency_samples = 3});
        rig.fakes->offer("Double", {.process = daw::plugin_api::testing::FakePlugin::gain(2.0f)});
        rig.fakes->offer("AddOne", {.process = adds(1.0f)});
        rig.fakes->offer("Times10", {.process = daw::plugin_api::testing::FakePlugin::gain(10.0f)});
    }

    InstanceCommandRig rig;
};

// Compares whole records, so a field that was read into the wrong place or given a value when
// absent fails the test as well.
TEST(PluginInstanceCreateInput, ReadsTheArgumentsWithNullAsAbsent) {
    // Turns both kinds of failure, text that does not parse and a value that does not fit the
    // record, into one string error, so the checks below can compare directly with either a record
    // or a message.
    const auto read = [](std::string_view text) -> std::expected<PluginInstanceCreateInput, std::string> {
        auto value = daw::core::json::parse(text);
        if (!value) return std::unexpected(std::string("not JSON"));
        auto input = json::read<PluginInstanceCreateInput>(*value, {json::ReadMode::argument});
        if (!input) return std::unexpected(input.error().display());
        return std::move(*input);
    };
    // 255 is the largest index accepted. The null state must read the same as a missing one, and
    // the instance id keeps its surrounding blanks.
    EXPECT_EQ(read(R"({"trackId":"t","pluginId":"p|C","slot":"midiProcessor","index":255,"stateBase64":null,)"
                   R"("instanceId":" a ","controllerStateBase64":"AA=="})"),
              (PluginInstanceCreateInput{.track_id = "t",
                                         .plugin_id = "p|C",
                                         .slot = "midiProcessor",
                                         .index = 255,
                                         .instance_id = " a ",
                                         .controller_state_base64 = "AA=="}));
    EXPECT_EQ(read(R"({"trackId":"t","pluginId":"p","slot":"insert","index":null})"),
              (PluginInstanceCreateInput{.track_id = "t", .plugin_id = "p", .slot = "insert"}));
    // 256 and -1 lie just outside the range of the index and must be refused, not wrapped round to
    // 0 or 255.
    EXPECT_FALSE(read(R"({"trackId":"t","pluginId":"p","slot":"insert","index":256})"));
    EXPECT_FALSE(read(R"({"trackId":"t","pluginId":"p","slot":"insert","index":-1})"));
    EXPECT_EQ(read(R"({"trackId":"t","slot":"insert"})").error(), "missing field `pluginId`");
}

TEST_F(PluginInstanceCreate, AnAbsentOrBlankInstanceIdGivesThePluginIdAndAFreshUuid) {
    // The plug-in id, a hash sign and a random UUID: the 4 that opens the third group is its
    // version, and 8, 9, a or b opens the fourth group as its variant. The dot and the bar of the
    // plug-in id are escaped to match literally.
    const std::regex form(R"(/fake/Tone\.vst3\|FAKE#[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
    const std::optional<std::string> absent_forms[] = {std::nullopt, "", "  \t "};
    std::set<std::string> seen;
    for (const auto& requested : absent_forms) {
        // The count of ids seen so far names the track, giving keys-0, keys-1 and keys-2, so each
        // instrument has a track of its own.
        auto created = rig.create({.track_id = "keys-" + std::to_string(seen.size()),
                                   .plugin_id = fake_plugin_id("Tone"),
                                   .slot = std::string(kInstrument),
                                   .instance_id = requested});
        ASSERT_TRUE(created) << created.error();
        EXPECT_TRUE(std::regex_match(*created, form)) << *created;
        seen.insert(*created);
        EXPECT_TRUE(rig.instance_map.entries()->contains(source_of(*created))) << "the id addresses the instance";
    }
    EXPECT_EQ(seen.size(), 3u) << "every call has its own id";
    // Blanks decide only whether an id counts as absent; an id with other characters is not
    // trimmed, since callers address the instance by the exact text.
    EXPECT_EQ(creation_instance_id(" a ", "p"), " a ") << "kept with its blanks";
}

// Walks through the reasons for a refusal on one populated rig, so each case has live instances it
// could damage. The two processors give the chain a length of 2, which the case with the wrong
// index relies on.
TEST_F(PluginInstanceCreate, RefusalsChangeNothing) {
    rig.add("keys", "Tone", kInstrument, "synth");
    rig.add("keys", "Arp", kMidi, "arp-1");
    rig.add("keys", "Arp", kMidi, "arp-2");
    rig.add("keys", "Gain16", kInsert, "fx");
    // A failing replacement of the live instrument must give its window entry back usable.
    rig.window_registry.register_entry(source_of("synth"), "synth", "keys", nullptr);

    rig.fakes->fail("Broken", {daw::plugin_api::PluginErrorKind::InstantiateFailed, "refused"});
    const float playing = level_of(rig);
    // The flag separates refusals decided from the arguments and registries alone from those that
    // come from the host. In the index case two processors exist, so the next free place is 2 and
    // a request for 1 is refused. The case with a bad controller state carries a valid plug-in
    // state, so that the check gets as far as the second field.
    const struct {
        PluginInstanceCreateInput input;
        std::string_view error;
        bool instantiates; // whether the host was asked for an instance first
    } cases[] = {
        {{.track_id = "keys", .plugin_id = fake_plugin_id("Gain16"), .slot = "insert", .instance_id = "fx"},
         "plugin instance id is already registered: fx", false},
        {{.track_id = "keys", .plugin_id = fake_plugin_id("Arp"), .slot = "midiProcessor", .instance_id = "arp-1"},
         "plugin instance id is already registered: arp-1", false},
        {{.track_id = "keys", .plugin_id = fake_plugin_id("Tone"), .slot = "instrument", .instance_id = "fx"},
         "plugin instance id is already owned by a chain slot: fx", false},
        {{.track_id = "keys", .plugin_id = fake_plugin_id("Arp"), .slot = "midiProcessor", .index = 1},
         "MIDI processor restore index mismatch: expected=2 requested=1", false},
        {{.track_id = "__master__", .plugin_id = fake_plugin_id("Tone"), .slot = "instrument"},
         "cannot add instrument to bus track __master__: bus has effects chain only", false},
        {{.track_id = "__folder_3__", .plugin_id = fake_plugin_id("Arp"), .slot = "midiProcessor"},
         "cannot add MIDI processor to bus track __folder_3__: an instrument owner is required", false},
        {{.track_id = "drums", .plugin_id = fake_plugin_id("Arp"), .slot = "midiProcessor"},
         "cannot add MIDI processor for track drums: no instrument is registered", false},
        {{.track_id = "__return_16__", .plugin_id = fake_plugin_id("Gain16"), .slot = "insert"},
         "cannot insert effect for track __return_16__: no instrument or registered audio source owner", false},
        {{.track_id = "keys", .plugin_id = fake_plugin_id("Gain16"), .slot = "effect"},
         "unknown slot kind: effect (expected insert, instrument or midiProcessor)", false},
        {{.track_id = "keys", .plugin_id = "84E8DE5F92554F5396FAE4133C935A18", .slot = "insert"},
         "plugin id must be \"{bundle path}|{class id}\": 84E8DE5F92554F5396FAE4133C935A18", false},
        {{.track_id = "keys", .plugin_id = "/fake/Gain16.vst3", .slot = "insert"},
         "plugin id must be \"{bundle path}|{class id}\": /fake/Gain16.vst3", false},
        {{.track_id = "keys", .plugin_id = "/fake/Gain16.vst3|", .slot = "insert"},
         "plugin id must be \"{bundle path}|{class id}\": /fake/Gain16.vst3|", false},
        {{.track_id = "keys", .plugin_id = fake_plugin_id("Gain16"), .slot = "insert", .state_base64 = "abc"},
         "invalid plugin state_base64: invalid length 3", false},
        {{.track_id = "keys",
          .plugin_id = fake_plugin_id("Gain16"),
          .slot = "insert",
          .state_base64 = "AAEC",
          .controller_state_base64 = "QR=="},
         "invalid plugin controller_state_base64: non-zero trailing bits at offset 1", false},
        {{.track_id = "keys", .plugin_id = fake_plugin_id("Broken"), .slot = "instrument", .instance_id = "synth"},
         "audio io error: InstantiateFailed: refused", true},
        {{.track_id = "keys", .plugin_id = fake_plugin_id("Missing"), .slot = "insert"},
         "audio io error: NotFound: no bundle at /fake/Missing.vst3", true},
        {{.track_id = "keys", .plugin_id = fake_plugin_id("Missing"), .slot = "midiProcessor"},
         "audio io error: NotFound: no bundle at /fake/Missing.vst3", true},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, so a difference is blamed on the case that caused it.
        const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
        const std::size_t asked = rig.fakes->instantiations();
        auto created = rig.create(c.input);
        ASSERT_FALSE(created) << c.error;
        EXPECT_EQ(created.error(), c.error);
        EXPECT_TRUE(RuntimeSnapshot::of(rig) == before) << c.error;
        // The count also rises for an attempt that fails, so Broken and Missing each add 1 and the
        // cases refused earlier add 0.
        EXPECT_EQ(rig.fakes->instantiations(), asked + (c.instantiates ? 1 : 0)) << c.error;
    }
    const auto entry = rig.window_registry.get(source_of("synth"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->begin_view_operation().has_value()) << "the dropped retirement cleared its mark";
    // The case with Broken asked to replace this instrument. Its failure must come before the old
    // one is taken out, or the track would fall silent.
    EXPECT_FLOAT_EQ(level_of(rig), playing) << "the old instrument still plays";
}

// Fills the chain with arp-0 to arp-15 and asks for one more. The last request gives no index, so
// it is the length that refuses it and not an index mismatch.
TEST_F(PluginInstanceCreate, TheSeventeenthMidiProcessorIsRefused) {
    rig.add("keys", "Tone", kInstrument, "synth");
    for (int i = 0; i < 16; ++i) {
        rig.add("keys", "Arp", kMidi, "arp-" + std::to_string(i));
        // Runs a block after the eighth and the sixteenth processor (i = 7 and 15), so the engine
        // can take the queued commands; a ring that is not drained fills up and refuses further
        // ones.
        if (i % 8 == 7) rig.pump(1);
    }
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    auto refused = rig.create({.track_id = "keys", .plugin_id = fake_plugin_id("Arp"), .slot = "midiProcessor"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "MIDI processor chain is full (max 16)");
    EXPECT_TRUE(RuntimeSnapshot::of(rig) == before);
}

TEST_F(PluginInstanceCreate, WithoutAnEngineNothingIsLoaded) {
    rig.stop_engine();
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    // With an engine running, an instrument or a MIDI processor on the master track is refused for
    // being on a bus. Here the missing engine is reported instead, so that check comes first.
    for (const std::string_view slot : {kInstrument, kInsert, kMidi}) {
        auto refused = rig.create({.track_id = "__master__", .plugin_id = fake_plugin_id("Tone"), .slot = std::string(slot)});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "audio engine not started");
    }
    // No instance was added before, so the count must be exactly zero: the host is not even asked
    // when there is no engine to play the result.
    EXPECT_EQ(rig.fakes->instantiations(), 0u);
    EXPECT_TRUE(RuntimeSnapshot::of(rig) == before);
}

// Builds one track through all three slots and then checks every registry against the same four
// ids, since an instance missing from one of them would play but could not be shown, edited or
// watched.
TEST_F(PluginInstanceCreate, EachSlotPathRegistersItsInstanceAndTheEnginePlaysIt) {
    rig.add("keys", "Tone", kInstrument, "synth");
    const float tone = level_of(rig);
    ASSERT_GT(tone, 0.0f);

    // "index" means nothing to an insert: both append.
    ASSERT_TRUE(rig.create(
        {.track_id = "keys", .plugin_id = fake_plugin_id("Double"), .slot = "insert", .index = 9, .instance_id = "fx-1"}));
    ASSERT_TRUE(rig.create(
        {.track_id = "keys", .plugin_id = fake_plugin_id("Gain16"), .slot = "insert", .index = 0, .instance_id = "fx-2"}));
    EXPECT_EQ(rig.effect_chain(source_of("synth")), (std::vector{source_of("fx-1"), source_of("fx-2")}));
    // Only Double changes the level; Gain16 passes the sound through, so two effects still give a
    // factor of 2.
    EXPECT_FLOAT_EQ(level_of(rig), 2 * tone);

    // Index 0 is accepted because the processor chain is still empty. No id is requested, so the
    // generated one has to be taken from the result.
    auto processor = rig.create({.track_id = "keys", .plugin_id = fake_plugin_id("Arp"), .slot = "midiProcessor", .index = 0});
    ASSERT_TRUE(processor) << processor.error();
    EXPECT_EQ(rig.midi_chain(source_of("synth")), std::vector{source_of(*processor)});

    // A copy of the map, so the checks below all read one state.
    const auto entries = *rig.instance_map.entries();
    EXPECT_EQ(entries.at(source_of("synth")),
              (PluginInstanceKind{PluginInstanceKind::Instrument{"keys", PluginIdentifier::vst3("/fake/Tone.vst3", "FAKE")}}));
    // Effects and processors record the instrument's source as their owner, while the instrument
    // itself records its track.
    EXPECT_EQ(entries.at(source_of("fx-2")), (PluginInstanceKind{PluginInstanceKind::InsertEffect{
                                                 PluginIdentifier::vst3("/fake/Gain16.vst3", "FAKE"), source_of("synth")}}));
    EXPECT_EQ(entries.at(source_of(*processor)), (PluginInstanceKind{PluginInstanceKind::MidiProcessor{
                                                     PluginIdentifier::vst3("/fake/Arp.vst3", "FAKE"), source_of("synth")}}));
    // Window and parameter entries for all, the panic monitor for the instrument and the effects, the
    // track meter for the instrument only.
    for (const std::string& id : {std::string("synth"), std::string("fx-1"), std::string("fx-2"), *processor}) {
        const auto window = rig.window_registry.get(source_of(id));
        ASSERT_NE(window, nullptr) << id;
        EXPECT_EQ(window->instance_id, id);
        ASSERT_NE(rig.params.find(source_of(id)), nullptr) << id;
    }
    EXPECT_EQ(rig.params.find(source_of("fx-2"))->params.at(0).name, "Gain");
    // Collected into a map so that the comparison does not depend on the order in which the
    // monitor lists its entries.
    std::map<std::string, std::pair<std::string, std::string>> watched;
    for (const auto& [id, entry] : rig.panic_monitor.entries()) watched[id] = {entry->track_id, entry->display_label};
    EXPECT_EQ(watched, (std::map<std::string, std::pair<std::string, std::string>>{
                           {"synth", {"keys", "Tone"}},
                           {"fx-1", {"keys", "Double"}},
                           {"fx-2", {"keys", "Gain16"}}}))
        << "the classes' names, not the bundles' file names";
    // The blocks pumped above have already passed through the meter, so an attached one shows a
    // peak above -120 dB.
    const auto meters = rig.meters.snapshot_all();
    EXPECT_TRUE(std::ranges::any_of(meters, [&](const auto& meter) { return meter.key == "keys" && meter.peak_l_db > -120.0f; }))
        << "the track meter is attached to the instrument's source";
}

// The effect's owner is the master bus and not the instrument, yet the level doubles because the
// instrument's sound runs through that bus.
TEST_F(PluginInstanceCreate, AMasterInsertHangsOnTheMasterBus) {
    rig.add("keys", "Tone", kInstrument, "synth");
    const float tone = level_of(rig);
    rig.add("__master__", "Double", kInsert, "master-fx");
    EXPECT_EQ(rig.effect_chain(daw::engine::kMasterBusSourceId), std::vector{source_of("master-fx")});
    EXPECT_FLOAT_EQ(level_of(rig), 2 * tone);
}

// Creating an instrument under the id of a live one is a replacement, not a duplicate. Everything
// that hung on the old instrument has to leave every registry, or later commands would reach
// instances that no longer play.
TEST_F(PluginInstanceCreate, AnInstrumentWithALiveInstrumentsIdReplacesItAndItsChains) {
    rig.add("keys", "Tone", kInstrument, "synth");
    rig.add("keys", "Arp", kMidi, "arp");
    rig.add("keys", "Gain16", kInsert, "fx");
    // Checked before the replacement, so that the 0 found afterwards means the entry was removed
    // and not that it was never there.
    ASSERT_EQ(rig.latencies.effective_latency_of(source_of("fx")), 16u);
    rig.fakes->offer("Loud", {.process = writes(0.5f)});
    const float before = level_of(rig);

    // The id moves to another track with the new instrument.
    rig.add("lead", "Loud", kInstrument, "synth");
    // Loud writes 0.5 where Tone wrote 0.25, hence the factor of 2; the old effect passed the
    // sound through unchanged and does not enter into it.
    EXPECT_FLOAT_EQ(level_of(rig), 2 * before) << "the new node plays under the old source id, without the effect";
    const auto entries = *rig.instance_map.entries();
    EXPECT_EQ(entries.size(), 1u) << "the old processor and effect are gone";
    EXPECT_EQ(entries.at(source_of("synth")),
              (PluginInstanceKind{PluginInstanceKind::Instrument{"lead", PluginIdentifier::vst3("/fake/Loud.vst3", "FAKE")}}));
    EXPECT_TRUE(rig.midi_chain(source_of("synth")).empty());
    EXPECT_TRUE(rig.effect_chain(source_of("synth")).empty());
    EXPECT_EQ(rig.params.find(source_of("arp")), nullptr);
    EXPECT_EQ(rig.params.find(source_of("fx")), nullptr);
    EXPECT_EQ(rig.latencies.effective_latency_of(source_of("fx")), 0u);
    EXPECT_EQ(rig.window_registry.get(source_of("fx")), nullptr);
    const auto watched = rig.panic_monitor.entries();
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(watched[0].second->track_id, "lead");
}

// Once the engine has the new instance there is nothing to roll back to, so a failed cleanup of
// the old one must not turn the creation into an error.
TEST_F(PluginInstanceCreate, AProblemAfterTheEngineTookTheInstanceIsOnlyPrinted) {
    rig.add("keys", "Tone", kInstrumentSlot, "synth");
    // The replaced instrument's window entry cannot be released on a main
    // thread that refuses jobs.
    rig.loop.dispatcher()->refuse_posts();
    ::testing::internal::CaptureStderr();
    // Gain16 goes into the instrument slot because it has a parameter and Tone has none: finding
    // the name Gain at the end proves that the parameter record belongs to the new instance.
    auto created = rig.create({.track_id = "keys", .plugin_id = fake_plugin_id("Gain16"), .slot = "instrument",
                               .instance_id = "synth"});
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Jobs are accepted again before the first assertion that can leave the test, so the rig is
    // not torn down with its main thread still refusing them.
    rig.loop.dispatcher()->refuse_posts(std::nullopt);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(printed, "[plugin] post-commit cleanup warning: audio io error: run_on_main_thread (release plugin "
                       "factory): " + std::string(korvanel::shell::kLoopShuttingDown) + "\n");
    EXPECT_EQ(rig.window_registry.get(source_of("synth"))->track_id, "keys") << "the new instance's entry";
    EXPECT_EQ(rig.params.find(source_of("synth"))->params.at(0).name, "Gain");
}

// A restored project names its processors by index, so a processor whose bundle is gone must still
// occupy its place; otherwise the ones after it would be refused for a wrong index.
TEST_F(PluginInstanceCreate, AVanishedMidiProcessorOfARestoredProjectKeepsItsPlace) {
    rig.add("keys", "Tone", kInstrument, "synth");
    rig.add("keys", "Arp", kMidi, "arp-0");
    auto missing = rig.create(
        {.track_id = "keys", .plugin_id = fake_plugin_id("Gone"), .slot = "midiProcessor", .index = 1, .instance_id = "gone"});
    ASSERT_TRUE(missing) << missing.error();
    // Index 2 is accepted only because the placeholder counts: arp-0 and gone make a length of 2.
    // Without it the expected index would be 1.
    auto after = rig.create(
        {.track_id = "keys", .plugin_id = fake_plugin_id("Arp"), .slot = "midiProcessor", .index = 2, .instance_id = "arp-2"});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(rig.midi_chain(source_of("synth")), (std::vector{source_of("arp-0"), source_of("gone"), source_of("arp-2")}));
    EXPECT_EQ(rig.params.find(source_of("gone")), nullptr) << "a placeholder has no parameters";
    EXPECT_EQ(rig.window_registry.get(source_of("gone")), nullptr);
    // Without a restored id the vanished bundle is an error.
    auto fresh = rig.create({.track_id = "keys", .plugin_id = fake_plugin_id("Gone"), .slot = "midiProcessor"});
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error(), "audio io error: NotFound: no bundle at /fake/Gone.vst3");
}

// Latencies of the effects are summed under the source of their instrument: 0, then 16, then 16 +
// 16 = 32, and 16 again once one effect is bypassed.
TEST_F(PluginInstanceCreate, TheDelayTableFollowsEveryCreationAndBypass) {
    rig.add("keys", "Tone", kInstrument, "synth");
    const auto delay = [&] { return rig.worker.last_table()[source_of("synth")]; };
    EXPECT_EQ(rig.worker.tables_sent(), 1u);
    EXPECT_EQ(delay(), 0u);
    rig.add("keys", "Gain16", kInsert, "fx-1");
    EXPECT_EQ(delay(), 16u);
    rig.add("keys", "Gain16", kInsert, "fx-2");
    EXPECT_EQ(delay(), 32u);
    ASSERT_TRUE(plugin_instance_set_bypass(rig.bypass_services(), "fx-1", std::nullopt, true));
    EXPECT_EQ(delay(), 16u);
    // One table for each of the three creations and one for the bypass, so no step sends it twice
    // or leaves it out.
    EXPECT_EQ(rig.worker.tables_sent(), 4u);
}

TEST_F(PluginInstanceCreate, AFullCommandRingRefusesTheInsertAndKeepsNothing) {
    rig.add("keys", "Tone", kInstrument, "synth");
    // The limit of 100 ends the loop even if the ring never refuses a command, and the assertion
    // below then reports that. No block may run between here and the creation, as the engine would
    // empty the ring.
    int queued = 0;
    while (queued < 100 && rig.engine_state.send(daw::engine::MasterCommand::TransportPause{})) ++queued;
    ASSERT_LT(queued, 100) << "the ring fills";
    // Taken after the ring is full, so that only the refused insert can make a difference.
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    auto refused = plugin_instance_create(rig.create_services(),
                                          {.track_id = "keys", .plugin_id = fake_plugin_id("Gain16"), .slot = "insert"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "audio command queue is full");
    EXPECT_TRUE(RuntimeSnapshot::of(rig) == before);
}

TEST_F(PluginInstanceCreate, AnEffectOrProcessorWhoseStateCannotBeRestoredIsDestroyed) {
    rig.add("keys", "Tone", kInstrument, "synth");
    // The plug-in instantiates normally and fails only when its state is set, so an instance
    // already exists when the creation has to give up.
    rig.fakes->offer("Stubborn", {.state_error = daw::plugin_api::PluginError{daw::plugin_api::PluginErrorKind::StateFailed,
                                                                              "set state: refused"}});
    const RuntimeSnapshot before = RuntimeSnapshot::of(rig);
    for (const std::string_view slot : {kInsert, kMidi}) {
        auto refused = rig.create(
            {.track_id = "keys", .plugin_id = fake_plugin_id("Stubborn"), .slot = std::string(slot), .state_base64 = "AAEC"});
        ASSERT_FALSE(refused) << slot;
        EXPECT_EQ(refused.error(), "audio io error: StateFailed: set state: refused");
        // The newest probe belongs to the instance just refused. Exactly one destroy call means it
        // was neither left alive nor destroyed twice.
        const auto probe = rig.fakes->probes().back();
        EXPECT_EQ(probe->destroy_calls.load(), 1u) << slot;
        EXPECT_EQ(probe->activated_sample_rate.load(), 0u) << "the state goes first: nothing was activated";
    }
    EXPECT_TRUE(RuntimeSnapshot::of(rig) == before);
}

} // namespace
} // namespace korvanel::ui::plugin_commands
