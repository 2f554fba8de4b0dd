// Opening and saving project files on disk: the load envelope, the document
// checks on load and save, the size limits, and saves that never leave a
// damaged or half-written file behind.

#include "korvanel/persistence/project_file_store.hpp"
#include "korvanel/persistence/project_files.hpp"

#include "full_project_fixture.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;

namespace fs = std::filesystem;

// Gives the tests below a scratch folder of their own, created before the body runs and removed
// with its content afterwards. Tests reach the disk through path(), so a listing of the folder
// shows exactly what a save left behind, including a stray temporary file.
class ProjectFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two runs of the test binary apart, and the test name keeps the
        // tests within one run apart.
        folder_ = fs::temp_directory_path() /
                  (std::string("korvanel-project-files-") + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left. A missing folder is
        // no error for remove_all, so the usual first run passes through.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    // Writes past the store's own checks, so a test can put bytes on disk that save_project would
    // refuse. The stream is a temporary: it is flushed and closed at the end of the statement,
    // before the next call opens the file. Existing content is replaced.
    static void write_file(const std::string& target, std::string_view bytes) {
        std::ofstream(target, std::ios::binary) << bytes;
    }
    // Reads with the production reader, so its size limit applies here too. A failed read records
    // a test failure and gives an empty string, and the calling test carries on.
    static std::string read_file(const std::string& target) {
        auto bytes = read_bytes_from_path(target);
        EXPECT_TRUE(bytes.has_value()) << bytes.error();
        return bytes.value_or("");
    }
    // Lists names one level deep. The directory iterator gives no fixed order, so the names are
    // sorted before a test compares them with a literal list.
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder_;
};

TEST_F(ProjectFiles, SavedProjectsLoadBackEqual) {
    const std::string file = path("song.korvanel");
    const Project original = project::testing::full_project();
    // Only a clone is handed over, so the original remains an independent value to compare the
    // returned project and the file's bytes with.
    auto saved = save_project(file, original.clone());
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, original);
    // A temporary file left by the save would show up as a second entry.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"song.korvanel"});

    const std::string bytes = read_file(file);
    // The document ends with its closing brace: no newline follows it.
    EXPECT_EQ(bytes.back(), '}');
    auto encoded = encode(original);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(bytes, *encoded);

    auto loaded = load_project(file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Loading normalises: the crossfade stays, the routing keeps its real nodes.
    Project expected = original.clone();
    ASSERT_TRUE(expected.migrate().has_value());
    EXPECT_EQ(loaded->project, expected);
}

TEST_F(ProjectFiles, TheEnvelopeCarriesTheCompactProject) {
    const std::string file = path("new.korvanel");
    const Project project = Project::new_default();
    ASSERT_TRUE(save_project(file, project).has_value());
    // A device is offered, yet the expected envelope holds an empty patch and no diagnostics. The
    // comparison is on the whole text, so it also pins the member names and their order.
    auto loaded = load_project(file, std::vector<ProjectMigrationDevice>{{.id = "dev", .name = "Device", .max_channels = 2}});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(json::to_compact_json(*loaded),
              std::string(R"({"project":)") + json::to_compact_json(project) +
                  R"(,"deviceRoutingPatch":{"outputPorts":{},"inputPorts":{},"outputs":{},"inputs":{}},"diagnostics":[]})");
}

TEST_F(ProjectFiles, LoadFailuresPassTheirTextOn) {
    // Each row is a whole file and the exact text load_project must answer. The "newer" row also
    // has a malformed `tracks`, which shows that the version is judged before the members are
    // read. In "MIDI clip kinds" the first entry names a track that does not exist; the error is
    // about track-1, so such an entry is passed over by the clip check. The numeric trackKind 2
    // reads as Instrument, and an input port of three spaces counts as empty.
    const struct {
        const char* name;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"not JSON", "{\"formatVersion\": 14,", "EOF while parsing an object at line 1 column 21"},
        {"newer", R"({"formatVersion":15,"tracks":"no"})",
         "This project was created with a newer version of korvanel (file format v15, this build supports up to v14). "
         "Please update korvanel to open it."},
        {"array root", "[]", "project document root must be a JSON object"},
        {"fractional version", R"({"formatVersion":2.5})", "invalid type: floating point `2.5`, expected u32 at formatVersion"},
        {"reading", R"({"formatVersion":14,"name":"n"})", "missing field `bpm`"},
        {"MIDI clip kinds",
         R"({"formatVersion":14,"name":"n","bpm":1,"lengthBars":1,"timeSignature":[4,4],"mixerRouting":{},)"
         R"("tracks":[{"trackKind":"midi","id":"track-1","name":"M","color":"#1"}],"arrangements":[{"id":"arr-main",)"
         R"("name":"M","kind":"main","clipsByTrack":[{"trackId":"ghost","audioClips":[{"id":"g","startBeat":0,)"
         R"("lengthBeats":1,"audioFile":{"source":"project","path":"g.wav"}}]},{"trackId":"track-1","audioClips":[)"
         R"({"id":"a","startBeat":0,"lengthBeats":1,"audioFile":{"source":"project","path":"a.wav"}},)"
         R"({"id":"b","startBeat":1,"lengthBeats":1,"audioFile":{"source":"project","path":"b.wav"}}]}]}]})",
         "Track 'track-1' is MIDI but has 2 audio clips in arrangement 'arr-main'"},
        {"audio clip kinds",
         R"({"formatVersion":14,"name":"n","bpm":1,"lengthBars":1,"timeSignature":[4,4],"mixerRouting":{},)"
         R"("tracks":[{"trackKind":"audio","id":"a","name":"A","color":"#1"}],"arrangements":[{"id":"x","name":"X",)"
         R"("kind":"scratch","clipsByTrack":[{"trackId":"a","midiClips":[{"id":"m","startBeat":0,"lengthBeats":1,"notes":[]}]}]}]})",
         "Track 'a' is Audio but has 1 MIDI clips in arrangement 'x'"},
        {"instrument clip kinds",
         R"({"formatVersion":14,"name":"n","bpm":1,"lengthBars":1,"timeSignature":[4,4],"mixerRouting":{},)"
         R"("tracks":[{"trackKind":2,"id":"i","name":"I","color":"#1"}],"arrangements":[{"id":"x","name":"X",)"
         R"("kind":"main","clipsByTrack":[{"trackId":"i","audioClips":[{"id":"a","startBeat":0,"lengthBeats":1,)"
         R"("audioFile":{"source":"project","path":"a.wav"}}]}]}]})",
         "Track 'i' is Instrument but has 1 audio clips in arrangement 'x'"},
        {"blank input port",
         R"({"formatVersion":14,"name":"n","bpm":1,"lengthBars":1,"timeSignature":[4,4],"mixerRouting":{},)"
         R"("tracks":[{"trackKind":"audio","id":"a1","name":"A","color":"#1","mixerInput":{"kind":"inputPort","inputPortId":"   "}}]})",
         "Track 'a1' has an empty logical inputPortId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name; write_file truncates, so nothing of the previous case
        // remains.
        const std::string file = path("case.korvanel");
        write_file(file, c.bytes);
        auto loaded = load_project(file);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), c.expected);
    }
}

TEST_F(ProjectFiles, MidiProcessorLimitOnLoadAndSave) {
    Project project = Project::new_default();
    // Relies on the default project having an instrument track third, with the id track-3 that the
    // message below quotes. std::get throws if the track is of another kind.
    auto& instrument = std::get<InstrumentTrack>(project.model.tracks[2]);
    // The same processor, id included, is repeated, so the limit counts list entries, not distinct
    // ids.
    const TrackPlugin processor{.id = "p", .identifier = daw::plugin_api::PluginIdentifier::vst3("/p.vst3", "P")};
    instrument.midi_processors.assign(16, processor);
    const std::string file = path("limit.korvanel");
    // Sixteen is the last accepted count, checked in both directions before the seventeenth is
    // added.
    ASSERT_TRUE(save_project(file, project).has_value());
    ASSERT_TRUE(load_project(file).has_value());

    instrument.midi_processors.push_back(processor);
    const std::string message = "Instrument track 'track-3' has 17 MIDI processors; maximum is 16";
    const auto saved = save_project(file, project);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), message);
    // The save above refused this project, so it is serialised directly to reach the same check on
    // the load side.
    write_file(file, json::to_compact_json(project));
    EXPECT_EQ(load_project(file).error(), message);
}

TEST_F(ProjectFiles, SaveRefusesAnUnmigratedProjectAndKeepsTheOldFile) {
    const std::string file = path("keep.korvanel");
    // The old content need not be a project: it only has to come through both refused saves
    // unchanged.
    write_file(file, "previous bytes");
    Project project = Project::new_default();
    project.extras.format_version = 13;
    const auto saved = save_project(file, project);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "project must be migrated to format v14 before save (got v13)");
    EXPECT_EQ(read_file(file), "previous bytes");

    // The version is put right again so that the next save gets past the version check and fails
    // on the value. JSON has no way to write infinity, and the message names the field by its
    // document path.
    project.extras.format_version = 14;
    project.model.master_bus.gain_db = std::numeric_limits<float>::infinity();
    EXPECT_EQ(save_project(file, project).error(), "Project document field `masterBus.gainDb` is not a finite number (inf)");
    EXPECT_EQ(read_file(file), "previous bytes");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"keep.korvanel"});
}

TEST_F(ProjectFiles, EncodeStopsAtTheDocumentLimit) {
    Project project = Project::new_default();
    // The state string alone is as long as the whole document may be, so its quotes and the other
    // members push even the compact form over the limit.
    project.model.master_bus.effects.push_back(
        {.id = "big", .identifier = daw::plugin_api::PluginIdentifier::vst3("/b.vst3", "B"),
         .state_base64 = std::string(max_project_document_bytes, 'A')});
    EXPECT_EQ(encode(project).error(), "Project document exceeds maximum of 134217728 bytes");
}

// A document of many small values is about twice as large indented as
// compact: one that loads is saved compact once the indented form would pass
// the limit, and loads again.
TEST_F(ProjectFiles, ALargeCompactDocumentLoadsChangesSavesAndLoadsAgain) {
    Project project = Project::new_default();
    MidiClip clip{.id = "long", .length_beats = 1.0e6};
    for (std::size_t i = 0; i < 880'000; ++i) {
        // Pitches run from 36 to 95, and the last note starts at beat 219999.75, well inside the
        // clip's million beats.
        clip.notes.push_back({.id = "n" + std::to_string(i), .pitch = static_cast<std::uint8_t>(36 + i % 60),
                              .velocity = 100, .start_beat = 0.25 * static_cast<double>(i), .length_beats = 0.25});
    }
    project.model.arrangements[0].clips_by_track[0].midi_clips.push_back(std::move(clip));
    const std::string file = path("long.korvanel");
    {
        // The compact text must be under the limit to load, and above about half of it (67108864
        // bytes) for the indented form to pass it. The two assertions guard that window if the
        // note encoding changes size. The enclosing block frees this large string before the load.
        const std::string compact = json::to_compact_json(project);
        ASSERT_GT(compact.size(), 70'000'000u);
        ASSERT_LT(compact.size(), max_project_document_bytes);
        write_file(file, compact);
    }
    auto loaded = load_project(file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    Project changed = std::move(loaded->project);
    // Drops the moved-from envelope, so it does not stay alive beside the copies made below.
    loaded = {};
    changed.model.name = "Renamed";
    // The last note is changed so that a cut-off or stale file would differ in the final
    // comparison.
    changed.model.arrangements[0].clips_by_track[0].midi_clips[0].notes.back().velocity = 1;

    ::testing::internal::CaptureStderr();
    const auto saved = save_project(file, changed.clone());
    // Capturing ends before the assertion, because a failed ASSERT returns at once and would leave
    // stderr redirected.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const std::string bytes = read_file(file);
    // Inside JSON strings a newline is escaped, so a raw one could only come from indentation.
    EXPECT_EQ(bytes.find('\n'), std::string::npos) << "written compact";
    EXPECT_EQ(printed, "[project] the indented document would exceed 134217728 bytes; written compact (" +
                           std::to_string(bytes.size()) + " bytes)\n");

    auto again = load_project(file);
    ASSERT_TRUE(again.has_value()) << again.error();
    // Compared as a plain bool, so a mismatch does not make the framework print two projects of
    // this size.
    EXPECT_TRUE(again->project == changed);
}

TEST_F(ProjectFiles, ReadLimitsAndSystemErrors) {
    const std::string at_limit = path("at-limit");
    const std::string over = path("over");
    write_file(at_limit, "");
    // Growing the file in place gives the wanted size without building the bytes in memory. The
    // limit itself is accepted; one byte more is refused.
    fs::resize_file(at_limit, max_project_document_bytes);
    write_file(over, "");
    fs::resize_file(over, max_project_document_bytes + 1);
    auto whole = read_bytes_from_path(at_limit);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->size(), max_project_document_bytes);
    // Releases the 128 MiB buffer before the next read.
    whole = {};
    EXPECT_EQ(read_bytes_from_path(over).error(), "Project document is 134217729 bytes; maximum is 134217728 bytes");

    write_file(path("empty"), "");
    // An empty file is a successful read of no bytes. Rejecting it as a document is left to the
    // decoder.
    EXPECT_EQ(read_bytes_from_path(path("empty")).value(), "");
    EXPECT_EQ(read_bytes_from_path(path("missing")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_bytes_from_path(folder_.string()).error(), "Is a directory (os error 21)");
    EXPECT_EQ(load_project(path("missing")).error(), "No such file or directory (os error 2)");
}

TEST_F(ProjectFiles, WritesCreateFoldersAndReplaceAtomically) {
    const FsProjectRepository repository;
    const std::string nested = path("a/b/c/song.korvanel");
    ASSERT_TRUE(repository.write_bytes(nested, "one").has_value());
    ASSERT_TRUE(repository.write_bytes(nested, "two").has_value());
    EXPECT_EQ(read_file(nested), "two");
    // One entry after two writes: the second replaced the first file and left nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "a/b/c"), fs::directory_iterator{}), 1);

    // A target that cannot be replaced leaves the earlier content and no
    // temporary file; the text names the document and the step.
    const std::string blocked = path("blocked");
    // The target is made a folder with something in it, which a file cannot replace. The write
    // must fail at the target check, before a temporary file appears.
    fs::create_directories(folder_ / "blocked" / "inside");
    EXPECT_EQ(repository.write_bytes(blocked, "x").error(),
              "save project " + blocked + ": check target: Is a directory (os error 21)");
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"a", "blocked"}));

    // Depends on the song file written above: here it stands where a parent folder is needed, so
    // creating the folder fails.
    const std::string under_a_file = path("a/b/c/song.korvanel/deeper.korvanel");
    EXPECT_EQ(repository.write_bytes(under_a_file, "x").error(),
              "save project " + under_a_file + ": create folder " + path("a/b/c/song.korvanel") +
                  ": Not a directory (os error 20)");
}

} // namespace
} // namespace korvanel::persistence
