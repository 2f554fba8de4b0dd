// The project media and recordings commands through the dispatcher, on the
// folders of a temporary application: what they copy, find, judge and
// delete, the lines they write, and which threads they leave free.

#include "media_app.hpp"

#include "korvanel/persistence/ara_archive_capture.hpp"
#include "korvanel/persistence/project_save_gate.hpp"
#include "korvanel/project_media/testing/media_tree.hpp"

#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using project_media::testing::sha256sum;
using testing::file_text;
using testing::MediaApp;
using testing::put_file;
using testing::quoted;

// Builds one reference object as compact text. `path` goes through the JSON writer, so special
// characters in it are escaped, while `source` is pasted in as it stands. The same text serves as
// payload and as expected answer, and the answers are compared as whole strings, so the keys must
// stay in the order the commands write them: source, then path.
std::string media_ref(const std::string& source, const std::string& path) {
    return R"({"source":")" + source + R"(","path":)" + daw::core::json::Value(path).dump() + "}";
}

class ProjectMediaCommands : public ::testing::Test {
protected:
    // Declared first because the paths below are computed from its folders while the fixture is
    // being built.
    MediaApp app;
    fs::path audio = app.data() / "audio";
    // The file itself is not written by the tests using it. The commands need just its path, since
    // the project's own media are looked for in the `audio` folder beside it.
    fs::path project_file = app.root() / "song" / "song.korvanel";
    fs::path project_audio = app.root() / "song" / "audio";
};

// Five references, four of them distinct. `gone.wav` comes first and fourth and must be answered
// once, at its first place.
TEST_F(ProjectMediaCommands, ScanAnswersTheMissingReferencesOnceInFirstSeenOrder) {
    put_file(audio / "here.wav", "h");
    put_file(project_audio / "own.wav", "o");
    const std::string refs = "[" + media_ref("app", "gone.wav") + "," + media_ref("app", "here.wav") + "," +
                             media_ref("project", "own.wav") + "," + media_ref("app", "gone.wav") + "," +
                             media_ref("absolute", "/no/such.wav") + "]";
    // With the project path given, `own.wav` is found in song/audio and `here.wav` in the
    // application's audio folder, which leaves two of the four.
    EXPECT_EQ(app.call("project_media_scan_missing", R"({"refs":)" + refs + R"(,"projectPath":)" + quoted(project_file) +
                                                         "}")
                  .json,
              "[" + media_ref("app", "gone.wav") + "," + media_ref("absolute", "/no/such.wav") + "]");
    // Without a project, its own references are missing too.
    EXPECT_EQ(app.call("project_media_scan_missing", R"({"refs":)" + refs + "}").json,
              "[" + media_ref("app", "gone.wav") + "," + media_ref("project", "own.wav") + "," + media_ref("absolute", "/no/such.wav") +
                  "]");
}

// Eight references go in and two mappings come out: one for the take, although it is named twice,
// and one for the file already present with equal content. The others are left out of the answer
// without making the command fail.
TEST_F(ProjectMediaCommands, CollectCopiesEachApplicationFileOnceAndNothingOutsideTheProject) {
    put_file(audio / "recordings" / "take.wav", "take");
    // Already in the project: the same content is taken as it is, other content is not.
    put_file(audio / "kept.wav", "same");
    put_file(project_audio / "kept.wav", "same");
    // Read before the extra link is made, so the check at the end expects one more. If collecting
    // put a new file in place of this one, the new file would not share the link and its count
    // would fall back.
    const auto kept_links = fs::hard_link_count(project_audio / "kept.wav");
    fs::create_hard_link(project_audio / "kept.wav", app.root() / "kept-link");
    put_file(audio / "differs.wav", "new");
    put_file(project_audio / "differs.wav", "already there");
    put_file(app.root() / "outside.wav", "outside");
    // Seven application references and one that already belongs to the project. The last needs no
    // collecting, so it yields no mapping even though no `own.wav` exists here.
    const std::string payload = R"({"projectPath":)" + quoted(project_file) + R"(,"refs":[)" +
                                media_ref("app", "recordings/take.wav") + "," + media_ref("app", "recordings/take.wav") + "," +
                                media_ref("app", "kept.wav") + "," + media_ref("app", "differs.wav") + "," + media_ref("app", "missing.wav") + "," +
                                media_ref("app", "../outside.wav") + "," + media_ref("app", (app.root() / "outside.wav").string()) +
                                "," + media_ref("project", "own.wav") + "]}";
    // The second round meets the take that the first one copied. It must give the same answer,
    // because a destination with equal content counts as collected and is not treated as a
    // conflict.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ::testing::internal::CaptureStderr();
        const auto collected = app.call("project_media_collect", payload);
        // Ends the capture begun before the call. GoogleTest allows one stderr capture at a time,
        // so each round has to take its text before the next one starts.
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The relative path is kept on the way into the project, subfolder included:
        // recordings/take.wav stays recordings/take.wav and just the source changes.
        EXPECT_EQ(collected.json, "[{\"from\":" + media_ref("app", "recordings/take.wav") + ",\"to\":" +
                                      media_ref("project", "recordings/take.wav") + "},{\"from\":" + media_ref("app", "kept.wav") +
                                      ",\"to\":" + media_ref("project", "kept.wav") + "}]");
        // Compared up to the dash only; whatever reason follows it is left open.
        EXPECT_NE(log.find("[project-media] skip collect (source missing): missing.wav — "), std::string::npos) << log;
        EXPECT_NE(log.find("[project-media] skip collect (destination differs): "), std::string::npos) << log;
    }
    EXPECT_EQ(file_text(project_audio / "recordings" / "take.wav"), "take");
    EXPECT_EQ(fs::hard_link_count(project_audio / "kept.wav"), kept_links + 1); // not replaced
    EXPECT_EQ(file_text(project_audio / "differs.wav"), "already there");
    // Neither the climbing nor the absolute reference is written anywhere.
    EXPECT_EQ(file_text(app.root() / "outside.wav"), "outside");
    // This is where `../outside.wav` would land if it were joined to the project's audio folder
    // unchecked.
    EXPECT_FALSE(fs::exists(app.root() / "song" / "outside.wav"));
    // The iterator counts folders as well, so the four entries are the recordings folder,
    // take.wav, kept.wav and differs.wav. A temporary file left behind by a copy would make it
    // five.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(project_audio), fs::recursive_directory_iterator()), 4);
}

// A reference that carries a hash is judged by the hash alone; the file name decides only where
// there is none.
TEST_F(ProjectMediaCommands, RelinkCandidatesAreJudgedByHashElseByName) {
    const fs::path candidate = app.root() / "found" / "kick.wav";
    put_file(candidate, "kick");
    const std::string hash = sha256sum(candidate);
    struct Case {
        std::string missing;
        const char* kind;
    };
    // All four meet the same file, found/kick.wav. The folder part `drums/` does not matter for a
    // name match. The last case has the right name but a different hash, and must not fall back to
    // "basename".
    const Case cases[] = {
        {R"({"source":"app","path":"drums/kick.wav"})", "basename"},
        {R"({"source":"app","path":"drums/snare.wav"})", "mismatch"},
        {R"({"source":"app","path":"drums/kick.wav","hash":")" + hash + R"("})", "hash"},
        {R"({"source":"app","path":"drums/kick.wav","hash":"0000"})", "mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // The answer repeats the missing reference as it was sent, with its hash if it had one,
        // and reports the candidate's own hash even on a mismatch. The size is 4 for the four
        // bytes of "kick".
        EXPECT_EQ(app.call("project_media_inspect_relink_candidate",
                           R"({"fileRef":)" + c.missing + R"(,"path":)" + quoted(candidate) + "}")
                      .json,
                  R"({"missingRef":)" + c.missing + R"(,"path":)" + quoted(candidate) + R"(,"contentHash":")" + hash +
                      R"(","sizeBytes":4,"matchKind":")" + c.kind + R"("})");
    }
    // A candidate that does not exist is an error with a message, not a mismatch.
    EXPECT_FALSE(app.rejection("project_media_inspect_relink_candidate",
                               R"({"fileRef":{"source":"app","path":"x.wav"},"path":)" +
                                   quoted(app.root() / "no-such.wav") + "}")
                     .empty());

    // Only a regular file is hashed: a FIFO is refused at once instead of
    // holding a pool thread at its open.
    ASSERT_EQ(::mkfifo((app.root() / "found" / "pipe.wav").c_str(), 0600), 0);
    // Started without waiting, because opening a FIFO for reading blocks until a writer appears
    // and none ever does here. The bounded wait below turns such a hang into a test failure.
    auto piped = app.invoke("project_media_inspect_relink_candidate",
                            R"({"fileRef":{"source":"app","path":"pipe.wav"},"path":)" +
                                quoted(app.root() / "found" / "pipe.wav") + "}");
    ASSERT_EQ(piped.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(piped.get().resolved);

    // The search below a folder finds it by name.
    const auto found = app.value("project_media_search_relink_candidates",
                                 R"({"refs":[{"source":"app","path":"drums/kick.wav"}],"directory":)" +
                                     quoted(app.root() / "found") + "}");
    // The folder also holds the FIFO, which has another name and so must not be listed.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("matchKind"), "basename");
}

TEST_F(ProjectMediaCommands, UnusedTakesAreListedNewestFirstAndOnlySafePathsDeleted) {
    put_file(audio / "recordings" / "old.wav", "o");
    put_file(audio / "recordings" / "LOUD.WAV", "LL");
    put_file(audio / "recordings" / "used.wav", "u");
    put_file(audio / "recordings" / "notes.txt", "n");
    // Sets a file's age in seconds. Files written one after the other could carry nearly equal
    // times, so the order is forced: LOUD.WAV is 100 seconds old and old.wav 500, which puts
    // LOUD.WAV first.
    const auto at = [](const fs::path& file, int seconds) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    };
    at(audio / "recordings" / "old.wav", 500);
    at(audio / "recordings" / "LOUD.WAV", 100);
    // The second reference is in lower case on purpose. LOUD.WAV is still listed as unused, so
    // paths are compared case-sensitively, while its upper-case extension still counts as audio.
    // notes.txt is left out.
    const auto unused = app.value("recordings_scan_unused", R"({"refs":[)" + media_ref("app", "recordings/used.wav") + "," +
                                                                 media_ref("app", "recordings/loud.wav") + "]}");
    ASSERT_EQ(unused.size(), 2u);
    EXPECT_EQ(unused[0].at("path"), "recordings/LOUD.WAV");
    EXPECT_EQ(unused[0].at("sizeBytes"), 2);
    EXPECT_EQ(unused[1].at("path"), "recordings/old.wav");
    EXPECT_GT(unused[0].at("modifiedEpochMs").get<std::uint64_t>(), unused[1].at("modifiedEpochMs").get<std::uint64_t>());

    // A link inside the recordings folder leads outside it.
    put_file(app.root() / "elsewhere" / "x.wav", "keep me");
    fs::create_directory_symlink(app.root() / "elsewhere", audio / "recordings" / "link");
    // Two paths that climb with `..`, one absolute path to a real take, and one that looks
    // harmless as text but passes through the link. The last can be caught only by resolving the
    // path on disk.
    const std::vector<std::string> unsafe = {"../kept.wav", (audio / "recordings" / "old.wav").string(),
                                             "recordings/../../kept.wav", "recordings/link/x.wav"};
    put_file(audio / "kept.wav", "k");
    std::string paths;
    for (const auto& path : unsafe) paths += (paths.empty() ? "" : ",") + daw::core::json::Value(path).dump();
    ::testing::internal::CaptureStderr();
    // The answer is the number of files deleted. Unsafe paths do not reject the call; each is
    // skipped with its own log line.
    EXPECT_EQ(app.call("recordings_delete_files", R"({"paths":[)" + paths + "]}").json, "0");
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const auto& path : unsafe) {
        EXPECT_NE(log.find("[project-media] refuse to delete unsafe path: " + path + "\n"), std::string::npos) << log;
    }
    EXPECT_TRUE(fs::exists(audio / "kept.wav"));
    EXPECT_TRUE(fs::exists(audio / "recordings" / "old.wav"));
    EXPECT_EQ(file_text(app.root() / "elsewhere" / "x.wav"), "keep me");

    // A file that is already gone is neither counted nor an error, so two paths give 1.
    EXPECT_EQ(app.call("recordings_delete_files", R"({"paths":["recordings/old.wav","recordings/gone.wav"]})").json,
              "1");
    EXPECT_FALSE(fs::exists(audio / "recordings" / "old.wav"));
}

TEST_F(ProjectMediaCommands, APlanAndASearchOnThePoolLeaveTheLoopAndCommandThreadsFree) {
    // One pool thread is enough to make the test exact: a single blocked task occupies the whole
    // pool, and any later pool work has to queue behind it.
    MediaApp held({}, {}, shell::TaskPoolOptions{.max_threads = 1});
    // 20 folders of 100 files each, 2000 in all. Every folder has one 5.wav, hence the 20
    // candidates expected at the end.
    for (int folder = 0; folder < 20; ++folder) {
        for (int file = 0; file < 100; ++file) {
            put_file(held.root() / "tree" / std::to_string(folder) / (std::to_string(file) + ".wav"), "x");
        }
    }
    const std::string refs = R"([{"source":"app","path":"5.wav"}])";
    const std::string plan = R"({"projectPath":)" + quoted(held.root() / "p" / "p.korvanel") + R"(,"refs":)" + refs + "}";
    const std::string search = R"({"refs":)" + refs + R"(,"directory":)" + quoted(held.root() / "tree") + "}";
    for (const auto& [command, payload] : {std::pair{"project_media_build_collect_plan", plan},
                                           std::pair{"project_media_search_relink_candidates", search}}) {
        SCOPED_TRACE(command);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Holds the only pool thread until `release` is set. The checks up to that point are
        // EXPECTs, so a failing one does not leave the loop before the release.
        ASSERT_TRUE(held.handle().tasks().spawn([released](const shell::TaskToken&) { released.wait(); }));
        auto answer = held.invoke(command, payload);
        // One answered on the loop thread, one on the command thread.
        EXPECT_TRUE(held.call("file_metadata", R"({"path":)" + quoted(held.root()) + "}").resolved);
        EXPECT_TRUE(held.call("app_audio_dir").resolved);
        // Must come before the release. That the answer is still open shows the command really
        // waits for the pool and was not run on one of the two threads just used.
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
        release.set_value();
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        EXPECT_TRUE(answer.get().resolved);
    }
    const auto found = held.value("project_media_search_relink_candidates", search);
    EXPECT_EQ(found.size(), 20u);
}

TEST_F(ProjectMediaCommands, CollectAndSaveWritesTheProjectWithItsMediaAndReportsProgress) {
    MediaApp saving({}, [](shell::AppBuilder& builder) {
        // Registered by this test for the save. The archive capture is registered under its
        // interface type, since managed state is looked up by type.
        builder.manage(std::make_shared<persistence::ProjectSaveGate>());
        builder.manage<persistence::ProjectArchiveCapture>(std::make_shared<persistence::InactiveAraArchiveCapture>());
    });
    put_file(saving.data() / "audio" / "recordings" / "take.wav", "take");
    // Subscribed before the command runs, so that its progress is already being collected.
    auto events = saving.handle().events().subscribe(16, std::vector<std::string>{"project:"});
    const auto song = project_media::testing::project_using({{project_media::testing::ref("app", "recordings/take.wav")}});
    const fs::path target = saving.root() / "dest" / "song.korvanel";
    // With nothing to cancel the answer is null, and the request is not remembered: the collect
    // that follows still runs to its end.
    EXPECT_TRUE(saving.value("project_media_cancel_collect").is_null());
    const auto answer = saving.value("project_media_collect_all_and_save",
                                     R"({"targetProjectPath":)" + quoted(target) + R"(,"project":)" +
                                         daw::core::json::to_compact_json(song) + "}");
    ASSERT_TRUE(answer.contains("plan"));
    EXPECT_TRUE(answer.at("araArchiveDiagnostics").empty());
    EXPECT_TRUE(fs::exists(target));
    const auto progress = events->next(10s);
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->name, "project:collect-progress");
    // One media file gives 1 of 1. Just the beginning is compared, because the current path
    // depends on the temporary folder.
    EXPECT_EQ(progress->payload.rfind(R"({"completed":1,"total":1,"currentPath":)", 0), 0u) << progress->payload;
}

} // namespace
} // namespace korvanel::ui
