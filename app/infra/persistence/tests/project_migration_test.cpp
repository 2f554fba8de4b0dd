// Older documents brought to the current format: one fixture per version step,
// read through the document codec as they would be opened, and the
// normalisers that run on every load.

#include "korvanel/project/project.hpp"
#include "korvanel/persistence/project_document_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;

// Runs the codec's full opening path, migration included. On failure it records the error and
// returns a default Project, since ASSERT macros cannot be used in a function that returns a
// value. The calling test then goes on, and its later checks may fail as a result.
Project decoded_project(std::string_view text) {
    auto envelope = decode(text, {});
    EXPECT_TRUE(envelope.has_value()) << envelope.error();
    return envelope ? std::move(envelope->project) : Project{};
}

// The members the old documents here have in common. Tempo 100 and 3/4 differ from the values the
// normalisers bring in below, so a replaced value can be told from a kept one.
constexpr std::string_view old_root = R"("name":"Old","bpm":100,"lengthBars":8,"timeSignature":[3,4],"mixerRouting":{})";

// Joins the version, the common members and the given ones into one object. An empty version
// leaves `formatVersion` out altogether. The members must be a comma-separated list with no comma
// at either end, since the separator before them is added here.
std::string old_document(std::string_view version, std::string_view members) {
    std::string text = "{";
    if (!version.empty()) {
        text += R"("formatVersion":)";
        text += version;
        text += ",";
    }
    text += old_root;
    text += ",";
    text += members;
    text += "}";
    return text;
}

// Clips sit on the tracks themselves, as version 1 stored them. The first two tracks have no
// `trackKind` and are read as MIDI; the third is audio and shows which clips the step leaves
// alone.
constexpr std::string_view two_midi_tracks_with_clips =
    R"("tracks":[{"id":"m1","name":"A","color":"#1","clips":[{"id":"c1","startBeat":0,"lengthBeats":4,"notes":[]}]},)"
    R"({"id":"m2","name":"B","color":"#2","clips":[{"id":"c2","startBeat":4,"lengthBeats":4,"notes":[]}]},)"
    R"({"trackKind":"audio","id":"a1","name":"C","color":"#3","clips":[{"id":"ac","startBeat":0,"lengthBeats":1,)"
    R"("audioFile":{"source":"project","path":"a.wav"}}]}])";

TEST(ProjectMigration, VersionOneClipsMoveIntoTheMainArrangement) {
    // A document without a version is a version-1 document.
    for (const std::string_view version : {"1", "0", ""}) {
        SCOPED_TRACE(version);
        const Project project = decoded_project(old_document(version, two_midi_tracks_with_clips));
        EXPECT_EQ(project.extras.format_version, 14U);
        ASSERT_EQ(project.model.arrangements.size(), 1U);
        const Arrangement& main = project.model.arrangements[0];
        EXPECT_EQ(main.id, "arr-main");
        EXPECT_EQ(main.name, "Main");
        EXPECT_EQ(main.kind, ArrangementKind::Main);
        EXPECT_FALSE(main.loop_range || main.length_bars);
        // Each of the three tracks gets an entry, in track order. The audio track's entry is there
        // but empty.
        ASSERT_EQ(main.clips_by_track.size(), 3U);
        EXPECT_EQ(main.clips_by_track[0].track_id, "m1");
        ASSERT_EQ(main.clips_by_track[0].midi_clips.size(), 1U);
        EXPECT_EQ(main.clips_by_track[0].midi_clips[0].id, "c1");
        EXPECT_EQ(main.clips_by_track[1].midi_clips[0].id, "c2");
        EXPECT_TRUE(main.clips_by_track[2].midi_clips.empty() && main.clips_by_track[2].audio_clips.empty());
        EXPECT_EQ(project.model.active_arrangement_id, "arr-main");
        // The clips are moved, not copied: were they left on the track too, the same clip would
        // exist twice.
        EXPECT_TRUE(std::get<MidiTrack>(project.model.tracks[0]).clips.empty());
        EXPECT_TRUE(std::get<MidiTrack>(project.model.tracks[1]).clips.empty());
        // Audio clips stay on their track.
        EXPECT_EQ(std::get<AudioTrack>(project.model.tracks[2]).clips.size(), 1U);
    }
}

// The step takes an arrangement list as real only when `activeArrangementId` comes with it.
// Without the id the list is replaced by a fresh main arrangement. With it the list stays, and so
// do the clips on the tracks.
TEST(ProjectMigration, VersionOneArrangementsAreKeptOnlyWithAnActiveId) {
    const std::string arrangements = R"("arrangements":[{"id":"old","name":"Old","kind":"scratch"}])";
    const std::string tracks(two_midi_tracks_with_clips);

    const Project without_active = decoded_project(old_document("1", tracks + "," + arrangements));
    ASSERT_EQ(without_active.model.arrangements.size(), 1U);
    EXPECT_EQ(without_active.model.arrangements[0].id, "arr-main");

    const Project with_active =
        decoded_project(old_document("1", tracks + "," + arrangements + R"(,"activeArrangementId":"old")"));
    ASSERT_EQ(with_active.model.arrangements.size(), 1U);
    EXPECT_EQ(with_active.model.arrangements[0].id, "old");
    EXPECT_EQ(with_active.model.active_arrangement_id, "old");
    // No main arrangement was built, so clip c1 must still be on its track or it would be lost.
    EXPECT_EQ(std::get<MidiTrack>(with_active.model.tracks[0]).clips.size(), 1U);
}

TEST(ProjectMigration, VersionTwoEntriesKeepTheirMidiClipsUnderTheNewKey) {
    // The entry of track m has its clips under the old `clips` key, which become its MIDI clips.
    // The entry of track i has both keys: there `midiClips` wins and the clip under `clips` is
    // dropped, not merged in.
    const Project project = decoded_project(old_document(
        "2", R"("tracks":[{"id":"m","name":"M","color":"#1"},{"trackKind":"instrument","id":"i","name":"I","color":"#2"}],)"
             R"("activeArrangementId":"a","arrangements":[{"id":"a","name":"A","kind":"main","clipsByTrack":[)"
             R"({"trackId":"m","clips":[{"id":"old","startBeat":0,"lengthBeats":1,"notes":[]}]},)"
             R"({"trackId":"i","clips":[{"id":"dropped","startBeat":0,"lengthBeats":1,"notes":[]}],)"
             R"("midiClips":[{"id":"kept","startBeat":0,"lengthBeats":1,"notes":[]}]}]}])"));
    ASSERT_TRUE(std::holds_alternative<MidiTrack>(project.model.tracks[0]));
    ASSERT_TRUE(std::holds_alternative<InstrumentTrack>(project.model.tracks[1]));
    const auto& entries = project.model.arrangements[0].clips_by_track;
    EXPECT_EQ(entries[0].midi_clips[0].id, "old");
    ASSERT_EQ(entries[1].midi_clips.size(), 1U);
    EXPECT_EQ(entries[1].midi_clips[0].id, "kept");
}

TEST(ProjectMigration, VersionThreeBusIdentitiesAreFilledInPlace) {
    // The buses mix empty ids with wrong roles. The step mends identity alone, so the name, gain,
    // mute, send and effect given for the master must come through unchanged.
    const Project project = decoded_project(old_document(
        "3", R"("tracks":[],"masterBus":{"id":"","name":"Main out","color":"#f00","role":{"kind":"return","return_index":3},)"
             R"("gainDb":-4,"mute":true,"sends":[{"targetBusId":"r","gainDb":-6}],)"
             R"("effects":[{"id":"limiter","identifier":{"format":"vst3","path":"/l.vst3","classId":"L"}}]},)"
             R"("returnBuses":[{"id":"","name":"R0","color":"#1","role":{"kind":"return","return_index":5}},)"
             R"({"id":"","name":"R1","color":"#2","role":{"kind":"master"}},)"
             R"({"id":"keep","name":"R2","color":"#3","role":{"kind":"master"}}])"));
    const BusTrack& master = project.model.master_bus;
    EXPECT_EQ(master.id, "__master__");
    // The document calls the master a return bus with index 3. Its place in the document decides,
    // not the stored role.
    EXPECT_EQ(master.role, BusRole(MasterRole{}));
    EXPECT_EQ(master.name, "Main out");
    EXPECT_EQ(master.gain_db, -4.0F);
    EXPECT_TRUE(master.mute);
    ASSERT_EQ(master.effects.size(), 1U);
    EXPECT_EQ(master.effects[0].id, "limiter");
    EXPECT_EQ(master.sends.size(), 1U);

    const auto& returns = project.model.return_buses;
    EXPECT_EQ(returns[0].id, "__return_0__");
    // A return role already present keeps its index, even where it differs from the position: this
    // bus is named after position 0 but stays return 5. The next one came with the master role, so
    // it takes its position, 1, as index.
    EXPECT_EQ(returns[0].role, BusRole(ReturnRole{.return_index = 5}));
    EXPECT_EQ(returns[1].id, "__return_1__");
    EXPECT_EQ(returns[1].role, BusRole(ReturnRole{.return_index = 1}));
    // A non-empty id is kept, while the wrong role beside it is still replaced, here by the index
    // of position 2.
    EXPECT_EQ(returns[2].id, "keep");
    EXPECT_EQ(returns[2].role, BusRole(ReturnRole{.return_index = 2}));
}

TEST(ProjectMigration, ReturnIndicesOfVeryLatePositionsSaturate) {
    Project project = Project::new_default();
    // Setting the version back makes migrate() run the bus step on a project built in memory, with
    // no document needed.
    project.extras.format_version = 3;
    // The buses carry the master role on purpose, because a return role would keep the index it
    // has.
    for (int i = 0; i < 300; ++i) {
        project.model.return_buses.push_back({.id = std::string("r") + std::to_string(i), .role = MasterRole{}});
    }
    ASSERT_TRUE(project.migrate().has_value());
    EXPECT_EQ(project.model.return_buses[254].role, BusRole(ReturnRole{.return_index = 254}));
    // Position 255 is the last with an index of its own. Position 299 gets 255 as well; cut down
    // to eight bits it would wrap to 43 and point at an earlier return.
    EXPECT_EQ(project.model.return_buses[255].role, BusRole(ReturnRole{.return_index = 255}));
    EXPECT_EQ(project.model.return_buses[299].role, BusRole(ReturnRole{.return_index = 255}));
}

// One document for both sides of the version boundary: read as version 4 its gain points are
// converted, read as version 5 they are not. The points cover unity, a very small gain, a doubled
// gain, zero and a negative value. The pan clip and the clip with kind "Gain" are there to be left
// alone.
std::string gain_automation_document(std::string_view version) {
    return old_document(
        version, R"("tracks":[{"trackKind":"audio","id":"a","name":"A","color":"#1"}],"activeArrangementId":"arr",)"
                 R"("arrangements":[{"id":"arr","name":"A","kind":"main","clipsByTrack":[{"trackId":"a","automationClips":[)"
                 R"({"id":"g","target":{"trackId":"a","kind":"gain"},"startBeat":0,"lengthBeats":4,"points":[)"
                 R"({"beat":0,"value":1.0},{"beat":1,"value":0.0005},{"beat":2,"value":2.0},{"beat":3,"value":0},)"
                 R"({"beat":4,"value":-1}]},)"
                 R"({"id":"p","target":{"trackId":"a","kind":"pan"},"startBeat":0,"lengthBeats":4,"points":[{"beat":0,"value":1.0}]},)"
                 R"({"id":"G","target":{"trackId":"a","kind":"Gain"},"startBeat":0,"lengthBeats":4,"points":[{"beat":0,"value":2.0}]}]}]}])");
}

TEST(ProjectMigration, VersionFourGainAutomationBecomesTaperValues) {
    const Project project = decoded_project(gain_automation_document("4"));
    const auto& clips = project.model.arrangements[0].clips_by_track[0].automation_clips;
    const auto& gain = clips[0].points;
    // The expected values fit a scale from -60 dB to +6 dB. Gain 1.0 is 0 dB, so (0 + 60) / 66.
    // Gain 0.0005 is about -66 dB and falls to 0. Gain 2.0 is about 6.02 dB, just over the top,
    // and is held at 1. Zero and negative gains have no logarithm and become 0.
    EXPECT_DOUBLE_EQ(gain[0].value, 60.0 / 66.0);
    EXPECT_EQ(gain[1].value, 0.0);
    EXPECT_EQ(gain[2].value, 1.0);
    EXPECT_EQ(gain[3].value, 0.0);
    EXPECT_EQ(gain[4].value, 0.0);
    EXPECT_EQ(clips[1].points[0].value, 1.0);
    // The kind is matched with its case: "Gain" is not "gain", so 2.0 stays, even though it lies
    // outside the converted range.
    EXPECT_EQ(clips[2].points[0].value, 2.0);
}

TEST(ProjectMigration, VersionFiveSkipsTheVersionStepsButIsNormalised) {
    const Project project = decoded_project(old_document(
        "5", R"("tracks":[{"trackKind":"midi","id":"m","name":"M","color":"#1"}],"masterBus":)"
             R"({"id":"","name":"M","color":"#1","role":{"kind":"master"}},"tempoMap":[{"beat":4,"bpm":90}],)"
             R"("mixerRouting":{"outputs":{"m":"main","__master__":"main"}})"));
    // No main arrangement is built and the master keeps its empty id, so neither the version 1
    // step nor the bus step ran.
    EXPECT_TRUE(project.model.arrangements.empty());
    EXPECT_EQ(project.model.master_bus.id, "");
    // The document's one tempo point is at beat 4; the map must begin at beat 0, so a point is
    // added in front. The project tempo then follows the map and becomes 90 in place of the 100 in
    // the common members.
    EXPECT_EQ(project.model.tempo_map.size(), 2U);
    EXPECT_EQ(project.model.bpm, 90.0F);
    // The routing of a document that predates logical ports is rebuilt from
    // its hardware endpoints; without any, only the master gets a port.
    ASSERT_EQ(project.model.mixer_routing.outputs.size(), 1U);
    EXPECT_TRUE(project.model.mixer_routing.outputs.at("__master__").starts_with("legacy:v2:out:"));

    const Project gain = decoded_project(gain_automation_document("5"));
    // The same point read as version 4 gives 60/66, so converting a version 5 document would scale
    // it a second time.
    EXPECT_EQ(gain.model.arrangements[0].clips_by_track[0].automation_clips[0].points[0].value, 1.0);
}

TEST(ProjectMigration, CurrentDocumentsAreStillNormalisedAndKeepTheirId) {
    // Already at the current version, but with values that cannot be used: tempo 0, an empty tempo
    // map, a time signature with numerator 0 and a signature map that begins at bar 2. The time
    // signature is written as an object here, while the older documents above use a pair.
    const Project project = decoded_project(R"({"formatVersion":14,"id":"keep-me","name":"N","bpm":0,"lengthBars":1,)"
                                    R"("timeSignature":{"numerator":0,"denominator":8},"tracks":[],"mixerRouting":{},)"
                                    R"("tempoMap":[],"timeSignatureMap":[{"bar":2,"numerator":5,"denominator":4}]})");
    EXPECT_EQ(project.extras.id, "keep-me");
    // With no tempo point and no usable project tempo to build one from, 120 is the fallback for
    // both.
    EXPECT_EQ(project.model.tempo_map, (std::vector<TempoPoint>{{.beat = 0.0, .bpm = 120.0}}));
    EXPECT_EQ(project.model.bpm, 120.0F);
    // The front of the map must stand at bar 0, and it takes 5/4 from the point at bar 2. The
    // project's own signature follows the map, which replaces the unusable 0/8.
    EXPECT_EQ(project.model.time_signature_map.front(), (TimeSignaturePoint{.bar = 0, .numerator = 5, .denominator = 4}));
    EXPECT_EQ(project.model.time_signature, (TimeSignature{.numerator = 5, .denominator = 4}));
}

TEST(ProjectMigration, NewerVersionsAreRefusedUntouched) {
    Project project = Project::new_default();
    project.extras.format_version = 15;
    // Taken before the call, to show that a refused migration changes nothing in the project.
    const Project before = project;
    const auto migrated = project.migrate();
    ASSERT_FALSE(migrated.has_value());
    EXPECT_EQ(migrated.error(),
              "This project was created with a newer version of korvanel (file format v15, this build supports up "
              "to v14). Please update korvanel to open it.");
    EXPECT_EQ(project, before);
    // This document lacks required members such as the name, yet the version message is the
    // answer: the user is told to update, not that the file is broken.
    EXPECT_EQ(decode(R"({"formatVersion":15})", {}).error(), migrated.error());
}

TEST(ProjectMigration, MissingIdsGetAFreshUuid) {
    Project project = Project::new_default();
    project.extras.id.clear();
    ASSERT_TRUE(project.migrate().has_value());
    // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens. The value is random, so
    // the length is what can be checked.
    EXPECT_EQ(project.extras.id.size(), 36U);
}

TEST(ProjectNormalization, TemposThatNoFloatHoldsNeverReachTheProjectTempo) {
    // The first two are finite as doubles but above the largest float, about 3.4e38, so a
    // finiteness test on the double alone would let them through. Converting such a value to float
    // is undefined in C++, so the range has to be checked first.
    for (const double bpm : {1e300, 3.5e38, std::numeric_limits<double>::infinity()}) {
        ProjectModel model;
        model.bpm = 100.0F;
        model.tempo_map = {{.beat = 0.0, .bpm = bpm}};
        model.normalize_tempo_maps();
        EXPECT_TRUE(std::isfinite(model.bpm));
        EXPECT_EQ(model.bpm, 100.0F);
        // The map's point is replaced too, by the project's earlier tempo, so the map and the
        // project tempo still agree.
        EXPECT_EQ(model.tempo_map, (std::vector<TempoPoint>{{.beat = 0.0, .bpm = 100.0}}));
    }
    ProjectModel largest;
    // The boundary from the other side: the largest float is itself representable and must be
    // accepted unchanged.
    largest.tempo_map = {{.beat = 0.0, .bpm = static_cast<double>(std::numeric_limits<float>::max())}};
    largest.normalize_tempo_maps();
    EXPECT_EQ(largest.bpm, std::numeric_limits<float>::max());
}

TEST(ProjectNormalization, MixerRoutingKeepsOnlyRealNodesWithAPort) {
    ProjectModel model;
    // The MIDI track has no routing node of its own, so its output must go although the track
    // exists.
    model.tracks = {MidiTrack{.id = "midi"}, AudioTrack{.id = "audio"}, InstrumentTrack{.id = "inst"}};
    model.folder_buses = {{.id = "folder"}};
    model.return_buses = {{.id = "ret", .role = ReturnRole{}}};
    // The outputs mix kept and dropped entries. Blank is meant in the Unicode sense: `ret` holds a
    // no-break space and an ideographic space in UTF-8, and is dropped like the tab of `inst`. "
    // out " has text in it and stays with its spaces, not trimmed. `ghost` names no node, and
    // `__MASTER__` fails because ids are compared with their case.
    model.mixer_routing.outputs = {{"__master__", "main"}, {"audio", " out "}, {"inst", "\t"},
                                   {"folder", "f"}, {"ret", "\xC2\xA0\xE3\x80\x80"}, {"midi", "main"},
                                   {"ghost", "main"}, {"__MASTER__", "main"}};
    model.normalize_mixer_routing();
    EXPECT_EQ(model.mixer_routing.outputs,
              (std::map<std::string, std::string>{{"__master__", "main"}, {"audio", " out "}, {"folder", "f"}}));

    // The master gets no special treatment for a blank port: its entry is removed and no default
    // takes its place.
    ProjectModel blank_master;
    blank_master.mixer_routing.outputs = {{"__master__", "   "}};
    blank_master.normalize_mixer_routing();
    EXPECT_TRUE(blank_master.mixer_routing.outputs.empty());
}

// One row of the table below: the clips and crossfades of a single track entry, and what must be
// left after normalising. An empty `kept` means that the crossfades are removed.
struct CrossfadeCase {
    const char* name;
    std::vector<AudioClip> clips;
    std::vector<AudioClipCrossfade> crossfades;
    // The crossfades kept: left, right, length.
    std::vector<std::tuple<std::string, std::string, double>> kept;
};

AudioClip clip(std::string id, double start, double length) {
    return AudioClip{.id = std::move(id), .start_beat = start, .length_beats = length};
}

// The id is built from both names before they are moved from. This holds because a braced
// initialiser list is evaluated from left to right, so `.id` must stay ahead of the two clip ids.
AudioClipCrossfade crossfade(std::string left, std::string right, double length) {
    return AudioClipCrossfade{.id = left + right, .left_clip_id = std::move(left), .right_clip_id = std::move(right),
                              .length_beats = length};
}

TEST(ProjectNormalization, Crossfades) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // A covers beats 0 to 4 and B beats 2 to 6, so they overlap by 2 beats. That is the length
    // expected wherever the given one is too long, not positive or not finite.
    const std::vector<AudioClip> a_b{clip("A", 0, 4), clip("B", 2, 4)};
    // Pairs are put in order of start before duplicates are looked for: (B, A, 5) becomes (A, B),
    // is cut to 2, and the later (A, B) then goes. With equal starts nothing is swapped, so (A, D)
    // and (D, A) count as two pairs. In the row with two B clips the later one starts at beat 10,
    // which leaves no overlap with A. For N the NaN length is left out of the minimum, so A's end
    // at 4 less N's start at 2 gives 2.
    const CrossfadeCase cases[] = {
        {"swapped into order; the later duplicate pair is removed", a_b,
         {crossfade("B", "A", 5), crossfade("A", "B", 1)}, {{"A", "B", 2.0}}},
        {"a length within the overlap is kept", a_b, {crossfade("A", "B", 1.5)}, {{"A", "B", 1.5}}},
        {"zero length becomes the overlap", a_b, {crossfade("A", "B", 0)}, {{"A", "B", 2.0}}},
        {"negative length becomes the overlap", a_b, {crossfade("A", "B", -1)}, {{"A", "B", 2.0}}},
        {"NaN length becomes the overlap", a_b, {crossfade("A", "B", nan)}, {{"A", "B", 2.0}}},
        {"infinite length becomes the overlap", a_b, {crossfade("A", "B", inf)}, {{"A", "B", 2.0}}},
        {"touching clips do not overlap", {clip("A", 0, 4), clip("C", 4, 4)}, {crossfade("A", "C", 1)}, {}},
        {"a clip of another entry", a_b, {crossfade("A", "Z", 1)}, {}},
        {"a clip with itself", a_b, {crossfade("A", "A", 1)}, {}},
        {"no clips at all", {}, {crossfade("A", "B", 1)}, {}},
        {"equal starts are never swapped, so both orders stay", {clip("A", 0, 4), clip("D", 0, 2)},
         {crossfade("A", "D", 3), crossfade("D", "A", 1)}, {{"A", "D", 2.0}, {"D", "A", 1.0}}},
        {"the overlap is capped by the shorter clip", {clip("A", 0, 10), clip("E", 1, 2)},
         {crossfade("A", "E", 9)}, {{"A", "E", 2.0}}},
        {"the later of two clips with one id wins", {clip("A", 0, 4), clip("B", 2, 4), clip("B", 10, 4)},
         {crossfade("A", "B", 1)}, {}},
        {"an operand that is not a number is ignored", {clip("A", 0, 4), clip("N", 2, nan)},
         {crossfade("A", "N", 3)}, {{"A", "N", 2.0}}},
    };
    for (const CrossfadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectModel model;
        Arrangement arrangement{.id = "arr"};
        // Clips and crossfades go into the same entry, because a crossfade may only join clips of
        // its own entry; "Z" stands for an id not found there.
        arrangement.clips_by_track.push_back({.track_id = "t", .audio_clips = c.clips, .audio_crossfades = c.crossfades});
        model.arrangements.push_back(arrangement);
        model.normalize_audio_crossfades();
        std::vector<std::tuple<std::string, std::string, double>> kept;
        for (const AudioClipCrossfade& x : model.arrangements[0].clips_by_track[0].audio_crossfades) {
            kept.emplace_back(x.left_clip_id, x.right_clip_id, x.length_beats);
        }
        // The lists are compared whole, so the order of the surviving crossfades counts as well as
        // their content.
        EXPECT_EQ(kept, c.kept);
    }
}

} // namespace
} // namespace korvanel::persistence
