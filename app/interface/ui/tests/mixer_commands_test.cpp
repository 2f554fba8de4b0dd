// The track and bus mixer commands through the dispatcher, called from other
// threads as the control socket calls them, over a running engine on the fake
// back end whose blocks the test pumps: what the arguments become in the
// mixer, the texts of bad arguments and bodies, and a full ring that leaves
// every target of a command or none changed.

#include "command_app.hpp"

#include "mixer_command_rig.hpp"

#include "daw/engine/source_ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace korvanel::ui {
namespace {

using audio_commands::testing::MixerCommandRig;
using daw::audio_graph::RenderSend;
using daw::core::AudioSourceId;

// `rig_` is declared before `app_` because the application borrows the rig's objects: they must
// exist when it is built and outlast it when the members are destroyed in reverse order.
class MixerCommands : public ::testing::Test {
protected:
    MixerCommands()
        : app_([this](shell::AppBuilder& builder) {
              // Borrowed registration leaves ownership with the rig, so the test can look at the
              // same mixer state that the commands change.
              builder.manage(testing::borrowed(rig_.state))
                  .manage(testing::borrowed(rig_.plugins))
                  .manage(testing::borrowed(rig_.meters))
                  .manage(testing::borrowed(rig_.factory))
                  .manage<daw::audio_api::MainThreadDispatcher>(testing::borrowed(*rig_.main_thread));
          }) {}

    MixerCommandRig rig_;
    testing::CommandApp app_;
};

TEST_F(MixerCommands, SendsReachEveryClipOfTheTrackAsLinearLevels) {
    // The three clips are three separate sources, so one command for the track has to fan out to
    // all of them.
    const std::vector<AudioSourceId> clips = rig_.add_clip_sources("pads", 3);
    EXPECT_EQ(app_.call("set_track_send",
                        R"({"trackId":"pads","sends":[{"returnIndex":0,"gainDb":20,"postFader":true},)"
                        R"({"returnIndex":1,"gainDb":-1e39,"postFader":false}]})")
                  .json,
              "null");
    // A command only queues its change; the mixer shows it once a block has been pumped.
    rig_.pump(1);
    // 20 dB would be a factor of 10, but the level is capped at 4.0. The value -1e39 lies beyond
    // the range of a float, becomes minus infinity and ends as a level of 0.0 instead of an error.
    const std::vector<RenderSend> expected = {{4.0f, 0, true}, {0.0f, 1, false}};
    for (const AudioSourceId id : clips) {
        ASSERT_NE(rig_.mixer().sends_of(id), nullptr);
        EXPECT_EQ(*rig_.mixer().sends_of(id), expected);
    }
    // "midi" sends nothing; an empty list clears.
    EXPECT_EQ(app_.call("set_track_send", R"({"trackId":"pads","trackKind":"midi","sends":[]})").json, "null");
    rig_.pump(1);
    // The midi command carried an empty list, so this would be null if it had been treated like an
    // audio one.
    EXPECT_EQ(*rig_.mixer().sends_of(clips[0]), expected);
    // A null `trackKind` acts like one left out: the clips of the audio track are addressed.
    EXPECT_EQ(app_.call("set_track_send", R"({"trackId":"pads","trackKind":null,"sends":[]})").json, "null");
    rig_.pump(1);
    // Cleared sends read back as a null pointer, not as an empty list.
    EXPECT_EQ(rig_.mixer().sends_of(clips[0]), nullptr);
}

TEST_F(MixerCommands, ArgumentsAndBodiesAnswerWithTheirTexts) {
    struct Case {
        const char* name;
        const char* payload;
        // Compared with the raw answer, so a text keeps its JSON quotes while a plain success is
        // the bare word null.
        const char* answer; // a JSON answer or rejection
    };
    // A track that nobody knows is no error and answers null. Indexes are refused at two stages:
    // 256 and -1 do not fit a u8 and fail in decoding with the argument named, while 16 fits and
    // fails the later check against the existing buses.
    const Case cases[] = {
        {"set_track_gain", R"({"trackId":"nothing here","gainDb":-6})", "null"},
        {"set_track_pan", R"({"trackId":"nothing here","pan":0.5})", "null"},
        {"set_track_mute", R"({"trackId":"nothing here","mute":true})", "null"},
        {"set_track_solo", R"({"trackId":"nothing here","solo":false})", "null"},
        {"set_track_folder_bus", R"({"trackId":"nothing here"})", "null"},
        {"set_track_folder_bus", R"({"trackId":"t","folderIndex":256})",
         R"("invalid args `folderIndex` for command `set_track_folder_bus`: invalid value: integer `256`, expected u8")"},
        {"set_track_gain", R"({"trackId":"t","gainDb":"loud"})",
         R"("invalid args `gainDb` for command `set_track_gain`: invalid type: string \"loud\", expected f32")"},
        {"remove_track_input_runtime", R"({"args":{"trackId":"t","trackKind":"bus"}})",
         R"("invalid args `args` for command `remove_track_input_runtime`: unknown variant `bus`, expected `audio` or `instrument` at trackKind")"},
        {"set_return_bus_gain", R"({"returnIndex":16,"gainDb":0})", R"("return bus index out of range: 16")"},
        {"set_folder_bus_mute", R"({"folderIndex":16,"mute":true})", R"("folder bus index out of range: 16")"},
        {"set_folder_bus_parent", R"({"folderIndex":2,"parentIndex":null})", "null"},
        {"set_master_mute", R"({"mute":false})", "null"},
        {"set_return_bus_pan", R"({"returnIndex":-1,"pan":0})",
         R"("invalid args `returnIndex` for command `set_return_bus_pan`: invalid value: integer `-1`, expected u8")"},
    };
    for (const Case& c : cases) {
        // Names the command and payload in a failure, which the loop's shared expectation could
        // not tell apart.
        SCOPED_TRACE(std::string(c.name) + " " + c.payload);
        EXPECT_EQ(app_.call(c.name, c.payload).json, c.answer);
    }
}

TEST_F(MixerCommands, TheMasterGainAndAFolderParentReachTheMixer) {
    EXPECT_EQ(app_.call("set_master_gain_db", R"({"gainDb":20})").json, "null");
    EXPECT_EQ(app_.call("set_folder_bus_parent", R"({"folderIndex":3,"parentIndex":1})").json, "null");
    rig_.pump(2);
    // The master gain has the same ceiling as the sends: 20 dB arrives as 4.0.
    EXPECT_FLOAT_EQ(rig_.last_master_gain(), 4.0f);
    EXPECT_EQ(rig_.mixer().folder_parent(3), std::optional<std::uint8_t>(1));
    EXPECT_EQ(app_.call("set_master_gain_db", R"({"gainDb":-1e39})").json, "null");
    rig_.pump(2);
    // Minus infinity decibels must be exact silence, so the comparison allows no tolerance.
    EXPECT_EQ(rig_.last_master_gain(), 0.0f);
}

// Every command that names a bus as its target refuses one that does not
// exist, naming the value, before anything is sent: the track keeps its sends,
// folder and (no) input, the folder its parent and sends.
TEST_F(MixerCommands, ATargetBusThatDoesNotExistIsRefusedAndNothingChanges) {
    const std::vector<AudioSourceId> clips = rig_.add_clip_sources("pads", 2);
    // A lambda returning nothing, as ASSERT_EQ requires; the name tells which set-up call failed.
    const auto call_null = [&](const char* name, const std::string& payload) {
        ASSERT_EQ(app_.call(name, payload).json, "null") << name;
    };
    call_null("set_track_send", R"({"trackId":"pads","sends":[{"returnIndex":1,"gainDb":0,"postFader":true}]})");
    call_null("set_track_folder_bus", R"({"trackId":"pads","folderIndex":2})");
    call_null("set_folder_bus_parent", R"({"folderIndex":0,"parentIndex":5})");
    call_null("set_folder_bus_sends", R"({"folderIndex":0,"sends":[{"returnIndex":3,"gainDb":0,"postFader":false}]})");
    // Applies the starting values before the refusals, so the checks at the end compare against a
    // state that the mixer really held.
    rig_.pump(1);

    struct Case {
        const char* name;
        const char* payload;
        const char* refusal;
    };
    // The second case puts a valid send before the bad one: the whole list has to be checked
    // before its first entry is sent. The midi case shows that the index is checked even where the
    // command would send nothing. The last case names an existing bus, but folder 0 may not be its
    // own parent.
    const Case cases[] = {
        {"set_track_send", R"({"trackId":"pads","sends":[{"returnIndex":200,"gainDb":0,"postFader":true}]})",
         "return bus index out of range: 200"},
        {"set_track_send",
         R"({"trackId":"pads","trackKind":"audio","sends":[{"returnIndex":0,"gainDb":0,"postFader":true},)"
         R"({"returnIndex":16,"gainDb":0,"postFader":true}]})",
         "return bus index out of range: 16"},
        {"set_track_send", R"({"trackId":"pads","trackKind":"midi","sends":[{"returnIndex":99,"gainDb":0,"postFader":true}]})",
         "return bus index out of range: 99"},
        {"set_track_folder_bus", R"({"trackId":"pads","folderIndex":99})", "folder bus index out of range: 99"},
        {"set_track_input",
         R"({"args":{"trackId":"pads","input":{"kind":"inputPort","inputPortId":"in12"},"folderIndex":16}})",
         "folder bus index out of range: 16"},
        {"set_folder_bus_sends", R"({"folderIndex":0,"sends":[{"returnIndex":255,"gainDb":0,"postFader":true}]})",
         "return bus index out of range: 255"},
        {"set_folder_bus_parent", R"({"folderIndex":0,"parentIndex":99})", "folder bus index out of range: 99"},
        {"set_folder_bus_parent", R"({"folderIndex":0,"parentIndex":0})", "folder bus cannot be its own parent: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.payload);
        const auto outcome = app_.call(c.name, c.payload);
        EXPECT_FALSE(outcome.resolved);
        EXPECT_EQ(outcome.json, std::string("\"") + c.refusal + "\"");
    }
    // Lets anything that was queued despite the refusal reach the mixer, where the checks below
    // would see it.
    rig_.pump(2);
    for (const AudioSourceId id : clips) {
        ASSERT_NE(rig_.mixer().sends_of(id), nullptr);
        // Still the send from the set-up, with 0 dB as a level of 1.0.
        EXPECT_EQ(*rig_.mixer().sends_of(id), (std::vector<RenderSend>{{1.0f, 1, true}}));
        EXPECT_EQ(rig_.mixer().source_folder(id), std::optional<std::uint8_t>(2));
    }
    std::vector<AudioSourceId> sources = rig_.state.audio_source_ids_for_track("pads");
    // The list's order is not relied on; it is sorted to compare with `clips`, which must be
    // ascending for this.
    std::ranges::sort(sources);
    EXPECT_EQ(sources, clips) << "no input source was added";
    EXPECT_EQ(rig_.mixer().folder_parent(0), std::optional<std::uint8_t>(5));
    // A folder bus is a source with an id of its own, so its sends are read in the same way as
    // those of a clip.
    ASSERT_NE(rig_.mixer().sends_of(daw::engine::folder_bus_id(0)), nullptr);
    EXPECT_EQ(*rig_.mixer().sends_of(daw::engine::folder_bus_id(0)), (std::vector<RenderSend>{{1.0f, 3, false}}));
}

// 64 clips of a track that is not an owner: a ring the audio thread does not
// drain refuses the whole command after its retries, and one that drains
// meanwhile takes it whole.
TEST_F(MixerCommands, AFullRingLeavesEveryClipOrNoneChanged) {
    // With many clips a command that stopped halfway would leave some changed and others not,
    // which the loops below would show.
    const std::vector<AudioSourceId> clips = rig_.add_clip_sources("pads", 64);
    const std::string payload = R"({"trackId":"pads","sends":[{"returnIndex":2,"gainDb":0,"postFader":true}]})";
    rig_.fill_ring();
    // Nothing pumps during this call, so the retries run out.
    EXPECT_EQ(app_.call("set_track_send", payload).json, R"("audio command queue is full")");
    // Empties the ring, so a change that had slipped in among the filling would now be visible on
    // some clip.
    rig_.pump(4);
    for (const AudioSourceId id : clips) EXPECT_EQ(rig_.mixer().sends_of(id), nullptr);

    rig_.fill_ring();
    {
        // The ring is still full when the call begins, so success depends on its retries lasting
        // past the 20 ms. The jthread joins at the end of this block, so the test thread does not
        // pump while the drain still does.
        const std::jthread drain = rig_.drain_after(std::chrono::milliseconds(20));
        EXPECT_EQ(app_.call("set_track_send", payload).json, "null");
    }
    rig_.pump(1);
    for (const AudioSourceId id : clips) {
        ASSERT_NE(rig_.mixer().sends_of(id), nullptr);
        EXPECT_EQ(*rig_.mixer().sends_of(id), (std::vector<RenderSend>{{1.0f, 2, true}}));
    }
}

TEST(MixerCommandsWithoutEngine, BusCommandsAnswerThatNoEngineRuns) {
    // Declared before the application, which only borrows it.
    audio_engine::AudioEngineState no_engine;
    testing::CommandApp app([&](shell::AppBuilder& builder) { builder.manage(testing::borrowed(no_engine)); });
    // The engine state is registered but was never started, so the command gets as far as asking
    // for the engine.
    EXPECT_EQ(app.call("set_folder_bus_solo", R"({"folderIndex":0,"solo":true})").json,
              R"("audio engine not started")");
    // Track gain also takes the plug-in instance map, which this application does not register.
    // The missing state is reported like a bad argument, under the parameter's name.
    EXPECT_EQ(app.call("set_track_gain", R"({"trackId":"t","gainDb":0})").json,
              R"("invalid args `instanceMap` for command `set_track_gain`: registered state )"
              R"(korvanel::plugin_runtime::PluginInstanceMap is missing")");
}

} // namespace
} // namespace korvanel::ui
