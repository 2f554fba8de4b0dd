// Values a document may hold that the engine cannot play, found when it is
// loaded: tempos outside 1 to 960 BPM and time signatures with a zero part are
// repaired, clips, buses and automation that stay silent are kept; each one is
// reported as a diagnostic that says where it was, and the document still
// loads.

#include "korvanel/persistence/project_document_codec.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;
using daw::transport::TempoCurve;

// Compares diagnostics as JSON text, so a mismatch prints readably and a member that should be
// absent, such as ownerId on a project tempo, is checked too.
std::vector<std::string> compact(const std::vector<ProjectMigrationDiagnostic>& found) {
    std::vector<std::string> texts;
    for (const ProjectMigrationDiagnostic& d : found) texts.push_back(json::to_compact_json(d));
    return texts;
}

TempoPoint tempo(double beat, double bpm) { return {.beat = beat, .bpm = bpm, .curve = TempoCurve::Step}; }

// Indexes the clip entries of the first arrangement, not the tracks themselves. A wrong index
// throws through at() instead of reading past the end.
ArrangementClipsForTrack& main_entry(Project& project, std::size_t track) {
    return project.model.arrangements.front().clips_by_track.at(track);
}

// The index is an 8-bit number, so it can hold values such as 99 that lie well past the last
// playable return bus, 15.
BusTrack return_bus(std::string id, std::uint8_t index) { return {.id = std::move(id), .role = ReturnRole{index}}; }

// One row of the table: change edits a new default project before it is written to JSON,
// diagnostics lists the expected texts in order, and check looks at the loaded model. Rows that
// omit check get one that does nothing.
struct Case {
    const char* name;
    std::function<void(Project&)> change;
    std::vector<std::string> diagnostics;
    std::function<void(const ProjectModel&)> check = [](const ProjectModel&) {};
};

// Compares the whole map, so points that the load adds, removes or reorders all show. The tempo is
// compared exactly, which suits the whole numbers used here.
void expect_tempo(const ProjectModel& model, float bpm, std::vector<TempoPoint> map) {
    EXPECT_EQ(model.bpm, bpm);
    EXPECT_EQ(model.tempo_map, map);
}

void expect_signature(const ProjectModel& model, TimeSignature signature, std::vector<TimeSignaturePoint> map) {
    EXPECT_EQ(model.time_signature, signature);
    EXPECT_EQ(model.time_signature_map, map);
}

// Built on the first call and shared by both tests that loop over it. The rows hold no project of
// their own; each change gets a new one, so no case can affect another.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"the range's ends are played as written",
         [](Project& p) {
             // Both limits are inclusive: 960 and 1 pass without a diagnostic and without any
             // change to the map.
             p.model.bpm = 960.0F;
             p.model.tempo_map = {tempo(0, 960), tempo(8, 1)};
         },
         {},
         [](const ProjectModel& m) { expect_tempo(m, 960.0F, {tempo(0, 960), tempo(8, 1)}); }},
        {"a project tempo of 0 without a map",
         [](Project& p) {
             // With no map to take a tempo from, the project falls back to 120 BPM, and the loaded
             // map gets a point at beat 0 with that value.
             p.model.bpm = 0.0F;
             p.model.tempo_map.clear();
         },
         {R"({"code":"tempoOutOfRange","scope":"project","message":"project tempo 0 BPM is outside 1 to 960 BPM; it is now 120 BPM"})"},
         [](const ProjectModel& m) { expect_tempo(m, 120.0F, {tempo(0, 120)}); }},
        {"a project tempo of -1 beside a map",
         [](Project& p) {
             // The points are written out of order on purpose. Sorted, the earliest is 90 BPM at
             // beat 2, and that replaces the bad project tempo; a point at beat 0 with 90 is then
             // added, giving beats 0, 2 and 4.
             p.model.bpm = -1.0F;
             p.model.tempo_map = {tempo(4, 100), tempo(2, 90)};
         },
         {R"({"code":"tempoOutOfRange","scope":"project","message":"project tempo -1 BPM is outside 1 to 960 BPM; it is now 90 BPM"})"},
         [](const ProjectModel& m) { expect_tempo(m, 90.0F, {tempo(0, 90), tempo(2, 90), tempo(4, 100)}); }},
        {"a project tempo of 961",
         [](Project& p) { p.model.bpm = 961.0F; },
         {R"({"code":"tempoOutOfRange","scope":"project","message":"project tempo 961 BPM is outside 1 to 960 BPM; it is now 120 BPM"})"},
         [](const ProjectModel& m) { expect_tempo(m, 120.0F, {tempo(0, 120)}); }},
        {"tempo-map points too fast, too slow and before the start",
         [](Project& p) {
             // The point at beat -1 has a playable tempo but is removed for its position. The
             // diagnostics follow the order in which the points were written, not their beats, so
             // beat -1 is told between 6 and 8.
             p.model.tempo_map = {tempo(0, 120), tempo(4, 961), tempo(6, 0.5), tempo(-1, 100), tempo(8, 0)};
         },
         {R"({"code":"tempoOutOfRange","scope":"project","message":"tempo map point at beat 4 has 961 BPM, outside 1 to 960 BPM; it was removed"})",
          R"({"code":"tempoOutOfRange","scope":"project","message":"tempo map point at beat 6 has 0.5 BPM, outside 1 to 960 BPM; it was removed"})",
          R"({"code":"tempoOutOfRange","scope":"project","message":"tempo map point at beat -1 lies before the start; it was removed"})",
          R"({"code":"tempoOutOfRange","scope":"project","message":"tempo map point at beat 8 has 0 BPM, outside 1 to 960 BPM; it was removed"})"},
         [](const ProjectModel& m) { expect_tempo(m, 120.0F, {tempo(0, 120)}); }},
        {"a tempo of 961 in the map and in the project",
         [](Project& p) {
             // The map is repaired before the project tempo. Its only point is removed first, so
             // nothing is left to borrow from and the project tempo becomes 120.
             p.model.bpm = 961.0F;
             p.model.tempo_map = {tempo(0, 961)};
         },
         {R"({"code":"tempoOutOfRange","scope":"project","message":"tempo map point at beat 0 has 961 BPM, outside 1 to 960 BPM; it was removed"})",
          R"({"code":"tempoOutOfRange","scope":"project","message":"project tempo 961 BPM is outside 1 to 960 BPM; it is now 120 BPM"})"},
         [](const ProjectModel& m) { expect_tempo(m, 120.0F, {tempo(0, 120)}); }},
        {"a time signature of 0/4 without a map",
         [](Project& p) {
             // Without a map the fallback is 4/4, and the loaded map gets a point at bar 0 that
             // says the same.
             p.model.time_signature = {.numerator = 0, .denominator = 4};
             p.model.time_signature_map.clear();
         },
         {R"({"code":"invalidTimeSignature","scope":"project","message":"project time signature 0/4 has a zero part; it is now 4/4"})"},
         [](const ProjectModel& m) { expect_signature(m, {4, 4}, {{0, 4, 4}}); }},
        {"a time signature of 3/0 beside a map, and a point of 0/8",
         [](Project& p) {
             // The 0/8 point goes first, which leaves 6/8 at bar 2 as the source for the project
             // signature. Bar 0 then gets 6/8 too, so the loaded map holds bars 0 and 2.
             p.model.time_signature = {.numerator = 3, .denominator = 0};
             p.model.time_signature_map = {{.bar = 4, .numerator = 0, .denominator = 8},
                                           {.bar = 2, .numerator = 6, .denominator = 8}};
         },
         {R"({"code":"invalidTimeSignature","scope":"project","message":"time signature point at bar 4 is 0/8, with a zero part; it was removed"})",
          R"({"code":"invalidTimeSignature","scope":"project","message":"project time signature 3/0 has a zero part; it is now 6/8"})"},
         [](const ProjectModel& m) { expect_signature(m, {6, 8}, {{0, 6, 8}, {2, 6, 8}}); }},
        {"clips of no length, in an arrangement and on a track",
         [](Project& p) {
             // The arrangement is edited first here, yet its clips are reported last: the tracks'
             // own clips come first, then those of the arrangement. The clip of 4 beats is there
             // to show that a positive length is not reported.
             main_entry(p, 0).midi_clips = {{.id = "riff", .length_beats = -1.0}, {.id = "fine", .length_beats = 4.0}};
             // Expects the third default track to be an instrument track; std::get throws if it is
             // not. A length of exactly 0 is reported just like a negative one.
             std::get<InstrumentTrack>(p.model.tracks[2]).clips = {{.id = "empty", .length_beats = 0.0}};
             // The new track and its arrangement entry share the id vox, so the two diagnostics
             // have the same owner and differ in the clip and in naming the arrangement.
             p.model.tracks.push_back(AudioTrack{.id = "vox", .clips = {{.id = "take", .length_beats = -0.5}}});
             p.model.arrangements.front().clips_by_track.push_back(
                 {.track_id = "vox", .audio_clips = {{.id = "take-2", .length_beats = -2.0}}});
         },
         {R"({"code":"invalidClipLength","scope":"project","ownerId":"track-3","message":"MIDI clip 'empty' of track 'track-3' is 0 beats long; a clip must last more than 0 beats, so it plays nothing"})",
          R"({"code":"invalidClipLength","scope":"project","ownerId":"vox","message":"audio clip 'take' of track 'vox' is -0.5 beats long; a clip must last more than 0 beats, so it plays nothing"})",
          R"({"code":"invalidClipLength","scope":"project","ownerId":"track-1","message":"MIDI clip 'riff' of track 'track-1' in arrangement 'arr-main' is -1 beats long; a clip must last more than 0 beats, so it plays nothing"})",
          R"({"code":"invalidClipLength","scope":"project","ownerId":"vox","message":"audio clip 'take-2' of track 'vox' in arrangement 'arr-main' is -2 beats long; a clip must last more than 0 beats, so it plays nothing"})"},
         [](const ProjectModel& m) {
             // Clip lengths are reported but not repaired, so the negative length is still in the
             // model after the load.
             EXPECT_EQ(m.arrangements.front().clips_by_track[0].midi_clips[0].length_beats, -1.0) << "kept as written";
         }},
        {"return buses numbered 15, 16 and 99",
         [](Project& p) {
             // Index 15 is the last one played and gets no diagnostic. 16 and 99 are each
             // reported, and all three buses stay in the model.
             p.model.return_buses = {return_bus("last", 15), return_bus("hall", 16), return_bus("far", 99)};
         },
         {R"({"code":"returnIndexOutOfRange","scope":"project","ownerId":"hall","message":"return bus 'hall' has return index 16, past the last return bus 15; it and the sends to it are not played"})",
          R"({"code":"returnIndexOutOfRange","scope":"project","ownerId":"far","message":"return bus 'far' has return index 99, past the last return bus 15; it and the sends to it are not played"})"},
         [](const ProjectModel& m) { EXPECT_EQ(m.return_buses.size(), 3u); }},
        {"seventeen folder buses",
         [](Project& p) {
             // Numbered from 0, folder-0 to folder-15 fill the 16 places of the mixer, so only
             // folder-16 is reported. The place in the list decides this, not the id.
             for (int i = 0; i < 17; ++i) p.model.folder_buses.push_back({.id = "folder-" + std::to_string(i)});
         },
         {R"({"code":"folderBusOutOfRange","scope":"project","ownerId":"folder-16","message":"folder bus 'folder-16' comes after the first 16 folder buses, all that the mixer has; it is not played"})"},
         [](const ProjectModel& m) { EXPECT_EQ(m.folder_buses.size(), 17u); }},
        {"automation of an unknown kind beside the four played kinds",
         [](Project& p) {
             // Uses the second clip entry, whose track is track-2, so the owner in the diagnostic
             // can be told from the default first track.
             auto& clips = main_entry(p, 1).automation_clips;
             for (const char* kind : {"gain", "pan", "pluginParam", "midiCc", "x"}) {
                 // Every clip lasts 4 beats and names its own track, so the kind is the only thing
                 // that sets auto-x apart. It is reported but kept, which leaves five clips.
                 clips.push_back({.id = std::string("auto-") + kind, .target = {.track_id = "track-2", .kind = kind},
                                  .length_beats = 4.0});
             }
         },
         {R"({"code":"unknownAutomationTarget","scope":"project","ownerId":"track-2","message":"automation clip 'auto-x' of track 'track-2' in arrangement 'arr-main' targets 'x', which is no kind of target (gain, pan, pluginParam, midiCc); it does nothing"})"},
         [](const ProjectModel& m) { EXPECT_EQ(m.arrangements[0].clips_by_track[1].automation_clips.size(), 5u); }},
    };
    return table;
}

// Each case is encoded to JSON and decoded again, so the values have to survive being written
// before the load can judge them.
TEST(PlayableValueReport, ALoadRepairsOrKeepsEachValueAndSaysWhere) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Project project = Project::new_default();
        c.change(project);
        auto loaded = decode(json::to_compact_json(project), {});
        // A failed load ends the whole test here, not just this case, since the lines below read
        // the loaded value.
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(compact(loaded->diagnostics), c.diagnostics);
        c.check(loaded->project.model);
    }
}

// What was repaired is saved repaired; what is only reported stays as written
// and is reported again.
TEST(PlayableValueReport, ASavedRepairLoadsWithoutDiagnosticsAndAKeptValueIsReportedAgain) {
    // Loads each case twice, with a save through encode in between, to show that the first load
    // settles the model and the second finds nothing more to change.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Project project = Project::new_default();
        c.change(project);
        auto loaded = decode(json::to_compact_json(project), {});
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        auto saved = encode(loaded->project);
        ASSERT_TRUE(saved.has_value()) << saved.error();
        auto reloaded = decode(*saved, {});
        ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
        // What the second load should report: the first load's diagnostics without the two
        // repaired kinds. For a project tempo of 961 that is an empty list; for the return buses
        // 16 and 99 both stay.
        std::vector<ProjectMigrationDiagnostic> kept;
        for (const ProjectMigrationDiagnostic& d : loaded->diagnostics) {
            // Only these two codes stand for repairs written into the model. A new code that
            // repairs its value has to be added here, or this test will expect it to be reported
            // again.
            if (d.code != ProjectMigrationDiagnosticCode::TempoOutOfRange &&
                d.code != ProjectMigrationDiagnosticCode::InvalidTimeSignature) {
                kept.push_back(d);
            }
        }
        EXPECT_EQ(reloaded->diagnostics, kept);
        // Also shows that points added at beat 0 or bar 0 by the first load are not added a second
        // time.
        EXPECT_EQ(reloaded->project.model, loaded->project.model);
    }
}

// A document of an older format is checked as a current one, before its
// migration normalises the maps.
TEST(PlayableValueReport, AnOldDocumentsTempoIsRepairedBeforeItsMigration) {
    // Both maps are emptied so that the loaded ones have to be made from the project values. If
    // these were still unrepaired at that point, 961 BPM or 0/0 would end up in the maps.
    Project project = Project::new_default();
    // Marks the document as format 12, so decode has to migrate it; the check further down expects
    // format 14 afterwards.
    project.extras.format_version = 12;
    project.model.bpm = 961.0F;
    project.model.tempo_map.clear();
    project.model.time_signature = {.numerator = 0, .denominator = 0};
    project.model.time_signature_map.clear();
    auto loaded = decode(json::to_compact_json(project), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The texts are the same as for a current document, with the tempo told before the time
    // signature. A signature with both parts zero gives one diagnostic, not two.
    EXPECT_EQ(compact(loaded->diagnostics),
              (std::vector<std::string>{
                  R"({"code":"tempoOutOfRange","scope":"project","message":"project tempo 961 BPM is outside 1 to 960 BPM; it is now 120 BPM"})",
                  R"({"code":"invalidTimeSignature","scope":"project","message":"project time signature 0/0 has a zero part; it is now 4/4"})"}));
    EXPECT_EQ(loaded->project.extras.format_version, 14u);
    // The repaired values are in the project fields and in the first point of each map, so the two
    // agree after the migration.
    expect_tempo(loaded->project.model, 120.0F, {tempo(0, 120)});
    expect_signature(loaded->project.model, {4, 4}, {{0, 4, 4}});
}

} // namespace
} // namespace korvanel::persistence
