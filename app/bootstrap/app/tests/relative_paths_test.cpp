// Every command that takes a path, in the running application with all its
// state, refuses a relative one: it would name a place in whatever folder the
// process was started from. The test runs in an empty working folder and
// checks that nothing lands there (nor in the project folder an option names).

#include "running_application.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::bootstrap {
namespace {

namespace fs = std::filesystem;
using testing::RunningApplication;

// The working folder is `folder` while it lives.
class WorkingFolder {
public:
    // The initializer saves the old folder before the body changes it. fs::current_path throws
    // when `folder` does not exist, so the folder must be created first.
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    // The working folder belongs to the whole process, so without this step later tests in the
    // same program would run in the wrong place.
    ~WorkingFolder() { fs::current_path(previous_); }
    // A copy would switch the folder back a second time, whenever it happened to be destroyed.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path previous_;
};

// Lists files and folders at every depth, relative to `folder`: a created "made/here" would give
// "made" and "made/here". An empty folder gives an empty list, and a folder that does not exist
// makes the iterator throw. The entries are not sorted.
std::vector<std::string> entries_below(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.push_back(entry.path().lexically_relative(folder).string());
    }
    return entries;
}

TEST(RelativePaths, EveryCommandThatTakesAPathRefusesARelativeOneAndWritesNothing) {
    daw::testing::TemporaryFolder root("korvanel-relative");
    fs::create_directories(root.path() / "work");
    fs::create_directories(root.path() / "elsewhere");
    const fs::path elsewhere = root.path() / "elsewhere";
    // The application's own folders stand beside "work" and "elsewhere", not inside them, so what
    // it stores there cannot show up in the listings checked below.
    RunningApplication running({}, testing::running_fake_output(),
                               shell::AppFolders{root.path() / "data", root.path() / "cache", root.path() / "resources"});
    // Declared after `root` and `running`, so it is destroyed first and the process has left
    // "work" before either of them is torn down.
    const WorkingFolder work(root.path() / "work");
    const auto call = [&](const std::string& name, const std::string& payload) { return running.call(name, payload); };
    const std::string project = running.default_project_json();
    // dump() gives a JSON string with its quotes and escapes, so the cases insert it without
    // adding quotes. The path is absolute on purpose: the mixdown case using it gets past the
    // output path and can only be refused for the relative path in its options.
    const std::string out = daw::core::json::Value((elsewhere / "out.wav").string()).dump();

    // One row per refusal. With a `key`, the loop builds the expected text from name, key and
    // `relative`. With a null `key`, `answer` is compared as it stands, so it must be complete
    // JSON, including the quotes around a plain string.
    struct Case {
        const char* name;
        std::string payload;
        const char* key;      // the argument refused, or null for a body's own answer
        const char* relative; // the path named in the text, and where it stands in the argument
        // The default lets rows with a `key` leave this out.
        std::string answer = {};
    };
    // When the path is the whole argument, `relative` is just the path. Inside a list or an
    // object, the place follows it: roots ["/","media"] gives "media at [1]", because "/" at index
    // 0 is absolute and passes, and an input object gives "a.wav at absolutePath".
    const std::vector<Case> cases = {
        {"ensure_dir", R"({"path":"made/here"})", "path", "made/here"},
        {"file_metadata", R"({"path":"notes.txt"})", "path", "notes.txt"},
        {"project_media_build_collect_plan", R"({"projectPath":"song/p.json","refs":[]})", "projectPath", "song/p.json"},
        {"project_media_search_relink_candidates", R"({"refs":[],"directory":"media"})", "directory", "media"},
        {"project_audio_dir", R"({"projectPath":"song/p.json"})", "projectPath", "song/p.json"},
        {"project_libs_codes_dir", R"({"projectPath":"song/p.json"})", "projectPath", "song/p.json"},
        {"list_dir", R"({"path":"."})", "path", "."},
        {"search_paths", R"({"roots":["/","media"],"query":"kick"})", "roots", "media at [1]"},
        {"read_text_file", R"({"path":"notes.txt"})", "path", "notes.txt"},
        {"write_text_file", R"({"path":"notes.txt","contents":"x"})", "path", "notes.txt"},
        {"read_image_data_url", R"({"path":"cover.png"})", "path", "cover.png"},
        {"project_media_scan_missing", R"({"refs":[],"projectPath":"song/p.json"})", "projectPath", "song/p.json"},
        {"project_media_collect", R"({"projectPath":"song/p.json","refs":[]})", "projectPath", "song/p.json"},
        {"project_media_inspect_relink_candidate", R"({"fileRef":{"source":"app","path":"a.wav"},"path":"a.wav"})",
         "path", "a.wav"},
        {"load_project", R"({"path":"song/p.json"})", "path", "song/p.json"},
        {"save_project", R"({"path":"song/p.json","project":)" + project + "}", "path", "song/p.json"},
        {"commit_recovery", R"({"sessionId":"s","targetPath":"song/p.json"})", "targetPath", "song/p.json"},
        {"read_midi_file", R"({"path":"take.mid"})", "path", "take.mid"},
        {"write_midi_file", R"({"path":"take.mid","notes":[],"tempoBpm":120})", "path", "take.mid"},
        {"export_project_midi", R"({"path":"song.mid","project":)" + project + R"(,"options":{}})", "path", "song.mid"},
        {"analyze_audio_source_tempo", R"({"absolutePath":"a.wav"})", "absolutePath", "a.wav"},
        {"analyze_audio_source_transients", R"({"absolutePath":"a.wav"})", "absolutePath", "a.wav"},
        {"audio_file_info", R"({"absolutePath":"a.wav"})", "absolutePath", "a.wav"},
        {"read_audio_preview", R"({"absolutePath":"a.wav"})", "absolutePath", "a.wav"},
        {"compute_audio_peaks", R"({"input":{"absolutePath":"a.wav","bucketCount":4}})", "input", "a.wav at absolutePath"},
        {"analyze_audio_clip_peak",
         R"({"input":{"audioFile":{"source":"project","path":"a.wav"},"projectPath":"song/p.json"}})", "input",
         "song/p.json at projectPath"},
        {"register_audio_clip",
         R"({"input":{"clipId":"c","trackId":"t","audioFile":{"source":"project","path":"a.wav"},"startBeat":0,)"
         R"("lengthBeats":1,"bpm":120,"projectPath":"song/p.json"}})",
         "input", "song/p.json at projectPath"},
        {"reveal_in_finder", R"({"path":"a.wav"})", "path", "a.wav"},
        {"export_audio_mixdown", R"({"path":"mix.wav","project":)" + project + "}", nullptr, "mix.wav",
         R"("export path must be absolute: mix.wav")"},
        {"export_audio_mixdown", R"({"path":)" + out + R"(,"project":)" + project + R"(,"options":{"projectPath":"song/p.json"}})",
         "options", "song/p.json at projectPath"},
        {"export_track_stems", R"({"dir":"stems","project":)" + project + "}", nullptr, "stems",
         R"("export path must be absolute: stems")"},
        {"bounce_clips_to_audio",
         R"({"project":)" + project + R"(,"trackId":"t","clipIds":[],"startBeat":0,"endBeat":1,"projectPath":"song/p.json"})",
         "projectPath", "song/p.json"},
        {"project_media_collect_all_and_save", R"({"targetProjectPath":"song/p.json","project":)" + project + "}",
         "targetProjectPath", "song/p.json"},
        {"plugin_scan_start", R"({"rescanAll":false,"extraDirs":["plugins"]})", "extraDirs", "plugins at [0]"},
        {"set_recent_projects", R"({"items":[{"path":"song/p.json","label":"Song"}]})", nullptr, "song/p.json",
         R"("path must be absolute: song/p.json")"},
        {"ara_prepare_bridge_media", R"({"projectPath":"song/p.json","bindingId":"b"})", nullptr, "song/p.json",
         R"({"code":"invalidProjectPath","message":"invalid project path: an absolute project file path is required"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.payload);
        // For the first row this gives "invalid args `path` for command `ensure_dir`: path must be
        // absolute: made/here", which dump() then turns into a quoted JSON string like the one the
        // command answers.
        const std::string answer =
            c.key == nullptr ? c.answer
                             : daw::core::json::Value("invalid args `" + std::string(c.key) + "` for command `" +
                                                      c.name + "`: path must be absolute: " + c.relative)
                                   .dump();
        const shell::CommandOutcome outcome = call(c.name, c.payload);
        EXPECT_FALSE(outcome.resolved);
        // The whole text is compared, so a command that fails for another reason, such as a file
        // it could not find, does not pass as a refusal.
        EXPECT_EQ(outcome.json, answer);
    }
    // This has to come before the bait is put into the same folder, since the bait itself would be
    // listed.
    EXPECT_EQ(entries_below(root.path() / "work"), std::vector<std::string>{});

    // Names inside documents and plug-in ids are paths too: a bait in the
    // working folder is never read (clip registration, exports and the
    // collect load media through the same resolution as the peak).
    std::ofstream(root.path() / "work" / "bait.wav") << "bait";
    // Both baits really exist below the working folder. A command that resolved the name against
    // that folder would find something, so its refusal cannot be explained by a missing file.
    fs::create_directories(root.path() / "work" / "again.vst3");
    // The source says "absolute" while the path is not, so the label alone must not be enough for
    // the path to be opened.
    const std::string bait = R"({"source":"absolute","path":"bait.wav"})";
    const std::string media_refused = "audio io error: audio file path must be absolute: bait.wav";
    // Rows with a null `key` leave `relative` empty because their answer never uses it. The
    // plug-in id joins a bundle path and a class id with "|", and the expected text names only the
    // part before it.
    const std::vector<Case> named_in_documents = {
        {"analyze_audio_clip_peak", R"({"input":{"audioFile":)" + bait + "}}", nullptr, "",
         daw::core::json::Value("load_audio_clip: " + media_refused).dump()},
        {"plugin_instance_create", R"({"trackId":"t","pluginId":"again.vst3|84E8DE5F92554F5396FAE4133C935A18",)"
                                   R"("slot":"insert"})",
         nullptr, "", R"("plugin bundle path must be absolute: again.vst3")"},
        {"plugin_relocate", R"({"input":{"trackId":"t","slotLabel":"s","newPath":"again.vst3","expectedClassId":"C"}})",
         "input", "again.vst3 at newPath"},
    };
    for (const Case& c : named_in_documents) {
        SCOPED_TRACE(std::string(c.name) + " " + c.payload);
        const shell::CommandOutcome outcome = call(c.name, c.payload);
        EXPECT_FALSE(outcome.resolved);
        // Expected text is built by the same rule as in the first loop: the relocate row gives
        // "path must be absolute: again.vst3 at newPath" after the command and its `input`
        // argument.
        EXPECT_EQ(outcome.json, c.key == nullptr ? c.answer
                                                 : daw::core::json::Value("invalid args `" + std::string(c.key) +
                                                                          "` for command `" + c.name +
                                                                          "`: path must be absolute: " + c.relative)
                                                       .dump());
    }
    // This command answers with a list instead of refusing. The bait exists in the working folder,
    // so reporting it as missing shows that it was not looked up there.
    const auto missing = daw::core::json::parse(
        call("project_media_scan_missing", R"({"refs":[)" + bait + "]}").json);
    ASSERT_EQ(missing->size(), 1u) << "the bait counts as missing";
    EXPECT_EQ((*missing)[0]["path"], "bait.wav");
    // The mixdown case with the absolute output path would have left "out.wav" here if the export
    // had begun before its options were checked.
    EXPECT_EQ(entries_below(elsewhere), std::vector<std::string>{});
    // After all these refusals the application must still shut down normally.
    EXPECT_EQ(running.quit_and_wait(), 0);
}

// A NUL would cut the path short in every system call, naming another file:
// every command refuses it at the one check all path arguments pass.
TEST(RelativePaths, EveryPathWithANulIsRefusedAndNothingIsWritten) {
    daw::testing::TemporaryFolder root("korvanel-nul");
    RunningApplication running({}, testing::running_fake_output(),
                               shell::AppFolders{root.path() / "data", root.path() / "cache", root.path() / "resources"});
    const auto call = [&](const std::string& name, const std::string& payload) { return running.call(name, payload); };
    const std::string project = running.default_project_json();
    const std::string folder = root.path().string();
    // The NUL is added as a one-character string because a "\0" literal would be read as an empty
    // C string and add nothing. For "made" the path is "made", NUL, ".tmp" below the root; a
    // system call would stop at the NUL and act on "made". dump() escapes the NUL and adds the
    // quotes.
    const auto with_nul = [&](const std::string& name) {
        return daw::core::json::Value(folder + "/" + name + std::string(1, '\0') + ".tmp").dump();
    };
    // The refusal text shows the NUL as two visible characters, a backslash and a zero, so "made"
    // appears as "made\0.tmp".
    const auto shown = [&](const std::string& name) { return folder + "/" + name + "\\0.tmp"; };
    // Each row carries its full answer, because the export and the bridge command word their
    // refusals differently from the argument check.
    struct NulCase {
        const char* name;
        std::string payload;
        std::string answer;
    };
    // Builds the answer of the common argument check. The final dump() also doubles the backslash
    // from `shown`, as JSON requires.
    const auto refused = [&](const char* command, const char* key, const std::string& name) {
        return daw::core::json::Value("invalid args `" + std::string(key) + "` for command `" + command +
                                      "`: path contains a NUL character: " + shown(name))
            .dump();
    };
    // The shortened names would be usable paths: "data" cut at the NUL is the folder given to the
    // application as its data folder. In the last row only the message goes through dump(),
    // because it is inserted into a JSON object written by hand.
    const std::vector<NulCase> cases = {
        {"ensure_dir", R"({"path":)" + with_nul("made") + "}", refused("ensure_dir", "path", "made")},
        {"file_metadata", R"({"path":)" + with_nul("data") + "}", refused("file_metadata", "path", "data")},
        {"load_project", R"({"path":)" + with_nul("song") + "}", refused("load_project", "path", "song")},
        {"save_project", R"({"path":)" + with_nul("song") + R"(,"project":)" + project + "}",
         refused("save_project", "path", "song")},
        {"write_midi_file", R"({"path":)" + with_nul("take.mid") + R"(,"notes":[],"tempoBpm":120})",
         refused("write_midi_file", "path", "take.mid")},
        {"export_audio_mixdown", R"({"path":)" + with_nul("nulmix.wav") + R"(,"project":)" + project + "}",
         daw::core::json::Value("export path contains a NUL character: " + shown("nulmix.wav")).dump()},
        {"ara_prepare_bridge_media", R"({"projectPath":)" + with_nul("song") + R"(,"bindingId":"b"})",
         R"({"code":"invalidProjectPath","message":)" +
             daw::core::json::Value("invalid project path: the project file path contains a NUL character: " +
                                    shown("song"))
                 .dump() +
             "}"},
    };
    // The root also holds the application's own folders, so the listing is compared with this
    // earlier one instead of with an empty list. That also notices an entry that disappears.
    const auto before = entries_below(root.path());
    for (const NulCase& c : cases) {
        SCOPED_TRACE(c.name);
        const shell::CommandOutcome outcome = call(c.name, c.payload);
        EXPECT_FALSE(outcome.resolved);
        EXPECT_EQ(outcome.json, c.answer);
    }
    // Compared while the application still runs, so nothing written during shutdown can affect the
    // result.
    EXPECT_EQ(entries_below(root.path()), before);
    EXPECT_EQ(running.quit_and_wait(), 0);
}

} // namespace
} // namespace korvanel::bootstrap
