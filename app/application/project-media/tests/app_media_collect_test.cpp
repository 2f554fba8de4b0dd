// Collecting application media into a project folder, over real folders:
// which references are collected, what is copied, what an existing
// destination counts for, the lines of each skip, injected failures, and a
// collect killed in the middle of its copy.

#include "korvanel/project_media/app_media_collect.hpp"

#include "korvanel/project_media/testing/faulty_file_operations.hpp"
#include "korvanel/project_media/testing/media_tree.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

using testing::FaultyFileOperations;
using testing::read_file;
using testing::ref;
using testing::tree_of;
using testing::write_file;
using Call = FaultyFileOperations::Call;
using Tree = std::map<std::string, std::string>;

// An application audio folder with two takes and a project "song/song.json"
// whose folder holds only the document.
class AppMediaCollectTest : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it in declaration order; moving it
    // down would use it before it is constructed.
    daw::testing::TemporaryFolder root{"korvanel-app-collect"};
    fs::path app = root.path() / "data" / "audio";
    fs::path project = root.path() / "song" / "song.json";
    // SetUp does not create this folder, so a test starts without it unless it writes there
    // itself.
    fs::path project_audio = project.parent_path() / "audio";
    audio_files::AudioRoots roots{app, root.path() / "factory", project};
    // What the latest call of collect printed to standard error; each call overwrites it.
    std::string lines;

    void SetUp() override {
        write_file(app / "recordings" / "take.wav", "take one");
        write_file(app / "recordings" / "other.wav", "take two");
        write_file(app / "loop.wav", "a loop");
        write_file(project, "{}");
        // A mode that differs from the 0600 a copy is created with, so the permission check in the
        // copying test fails if the source's mode is not carried over.
        fs::permissions(app / "recordings" / "take.wav", fs::perms(0640));
    }

    // Runs one collect with standard error captured. Passing a FaultyFileOperations lets a test
    // count the calls or make one fail; the default makes the real calls.
    std::vector<CollectedMediaEntry> collect(const std::vector<project::AudioFileRef>& references,
                                             MediaFileOperations& files = MediaFileOperations::system()) {
        ::testing::internal::CaptureStderr();
        auto entries = collect_app_media_into_project(project, references, roots, files);
        lines = ::testing::internal::GetCapturedStderr();
        return entries;
    }

    // Builds the expected entry: the source becomes "project" while path and hash stay those of
    // the reference.
    static CollectedMediaEntry collected(const project::AudioFileRef& from) {
        return {from, ref("project", from.path, from.hash)};
    }
};

TEST_F(AppMediaCollectTest, AProjectPathWithoutAFolderCollectsNothing) {
    for (const char* path : {"/", "", "song.json"}) {
        EXPECT_TRUE(collect_app_media_into_project(path, {ref("app", "loop.wav")}, roots).empty()) << path;
    }
    // Relative to the working directory, where "song.json" with its empty parent would have put
    // the copy.
    EXPECT_FALSE(fs::exists("audio/loop.wav"));
}

TEST_F(AppMediaCollectTest, CopiesEachAppReferenceOnceAndOnlyInsideTheProjectAudioFolder) {
    write_file(root.path() / "elsewhere" / "abs.wav", "absolute");
    write_file(root.path() / "factory" / "f.wav", "factory");
    // Taken after the extra files are written, so the later comparison covers the whole root and
    // would show a stray file anywhere in it.
    const Tree before = tree_of(root.path());
    const std::vector references{
        ref("app", "recordings/take.wav", "h1"),
        ref("app", "recordings/take.wav", "h2"), // the same medium again
        ref("factory", "f.wav"),
        ref("absolute", (root.path() / "elsewhere" / "abs.wav").string()),
        ref("project", "recordings/take.wav"),
        ref("app", (app / "loop.wav").string()), // absolute
        ref("app", "../data/audio/loop.wav"),
        ref("app", "recordings/../../escape.wav"),
        ref("app", "recordings/"),
        ref("app", "loop.wav"),
    };
    // Two of the ten references remain. The repeated take keeps its first hash, "h1", and
    // "../data/audio/loop.wav" is passed over although it leads to a real file in the application
    // folder.
    EXPECT_EQ(collect(references), (std::vector{collected(references[0]), collected(references[9])}));
    EXPECT_EQ(lines, "") << "unsafe paths are passed over silently";

    // The expected tree is the old one plus exactly two folders and two files, so a leftover
    // temporary makes the maps unequal.
    Tree after = before;
    after["song/audio"] = "dir";
    after["song/audio/recordings"] = "dir";
    after["song/audio/recordings/take.wav"] = "file:take one";
    after["song/audio/loop.wav"] = "file:a loop";
    EXPECT_EQ(tree_of(root.path()), after) << "no temporary is left and nothing outside song/audio changed";
    EXPECT_EQ(fs::status(project_audio / "recordings" / "take.wav").permissions(), fs::perms(0640));
    // Pins the serialized form as well, including the order of the fields and the hash carried to
    // both sides.
    EXPECT_EQ(daw::core::json::to_compact_json(collected(references[0])),
              R"({"from":{"source":"app","path":"recordings/take.wav","hash":"h1"},)"
              R"("to":{"source":"project","path":"recordings/take.wav","hash":"h1"}})");
}

// The missing take comes first in the list, which shows that its failure does not stop the
// reference after it.
TEST_F(AppMediaCollectTest, AMissingSourceIsSkippedWithItsLineAndTheRestCollected) {
    const auto entries = collect({ref("app", "recordings/gone.wav"), ref("app", "recordings/other.wav")});
    EXPECT_EQ(entries, std::vector{collected(ref("app", "recordings/other.wav"))});
    EXPECT_EQ(lines, "[project-media] skip collect (source missing): recordings/gone.wav — audio io error: "
                     "audio file not found in app dir: " +
                         (app / "recordings" / "gone.wav").string() + "\n");
}

TEST_F(AppMediaCollectTest, ASecondRunCopiesNothingAndAnswersTheSame) {
    const std::vector references{ref("app", "recordings/take.wav"), ref("app", "recordings/other.wav")};
    const auto first = collect(references);
    ASSERT_EQ(first.size(), 2u);
    // No fault is set, so this makes the real calls and serves purely as a counter: the second run
    // must create no folder and copy no file, yet return the same entries.
    FaultyFileOperations files;
    EXPECT_EQ(collect(references, files), first);
    EXPECT_EQ(files.calls(Call::copy_file), 0u);
    EXPECT_EQ(files.calls(Call::make_folder), 0u);
    EXPECT_EQ(lines, "");
}

// What already sits at the destination counts only with the source's content.
TEST_F(AppMediaCollectTest, AnExistingDestinationIsTakenOnlyWithTheSameContent) {
    write_file(project_audio / "recordings" / "take.wav", "take one");   // the same
    // Both texts are 8 bytes long, so comparing sizes cannot tell them apart and the contents have
    // to be compared.
    write_file(project_audio / "recordings" / "other.wav", "take 2!!");  // same size, other bytes
    write_file(project_audio / "loop.wav", "a longer loop");             // other size
    // With no source to compare against, the project's own file is accepted: kept.wav appears
    // among the entries and prints no line.
    write_file(project_audio / "kept.wav", "only the project has it");   // no source any more
    fs::create_directories(project_audio / "folder.wav");
    write_file(app / "folder.wav", "a file where the project has a folder");
    const Tree before = tree_of(project_audio);

    FaultyFileOperations files;
    const auto entries = collect({ref("app", "recordings/take.wav"), ref("app", "recordings/other.wav"),
                                  ref("app", "loop.wav"), ref("app", "kept.wav"), ref("app", "folder.wav")},
                                 files);
    EXPECT_EQ(entries, (std::vector{collected(ref("app", "recordings/take.wav")), collected(ref("app", "kept.wav"))}));
    // The line names the destination first and the source second, the reverse of the "copy failed"
    // line.
    const auto differs = [&](const std::string& name) {
        return "[project-media] skip collect (destination differs): " + (project_audio / name).string() + " — " +
               (app / name).string() + "\n";
    };
    EXPECT_EQ(lines, differs("recordings/other.wav") + differs("loop.wav") + differs("folder.wav"));
    // Files that differ must be left as they were, and the folder standing at folder.wav must
    // survive too.
    EXPECT_EQ(tree_of(project_audio), before);
    EXPECT_EQ(files.calls(Call::copy_file), 0u);
}

TEST_F(AppMediaCollectTest, AFailedStepSkipsTheReferenceWithItsLineAndLeavesNoTemporary) {
    const fs::path destination = project_audio / "recordings" / "take.wav";
    const std::string source = (app / "recordings" / "take.wav").string();
    const std::string copy_failed = "[project-media] skip collect (copy failed): " + source + " → " +
                                    destination.string() + " — ";
    // Each case fails the nth call of one kind and expects the exact line for it. Together they
    // cover the folder, copy, flush and rename steps.
    const struct {
        Call call;
        std::size_t nth;
        int error;
        std::string line;
    } cases[] = {
        {Call::make_folder, 2, EACCES,
         "[project-media] skip collect (mkdir failed): " + destination.parent_path().string() +
             " — Permission denied (os error 13)\n"},
        {Call::copy_file, 1, ENOSPC, copy_failed + "No space left on device (os error 28)\n"},
        {Call::sync, 1, EIO, copy_failed + "Input/output error (os error 5)\n"},
        {Call::rename_no_replace, 1, EEXIST, copy_failed + "File exists (os error 17)\n"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, so folder creation starts from nothing again and the
        // call numbers keep their meaning.
        fs::remove_all(project_audio);
        FaultyFileOperations files;
        files.fail(c.call, c.nth, c.error);
        EXPECT_TRUE(collect({ref("app", "recordings/take.wav")}, files).empty());
        EXPECT_EQ(lines, c.line);
        // Folders may remain after a failure; any file besides the document counts as a leftover.
        for (const auto& [name, entry] : tree_of(project.parent_path())) {
            EXPECT_TRUE(entry == "dir" || name == "song.json") << name << " is left after " << c.line;
        }
    }
}

// A collect that dies while it copies leaves at most a hidden temporary, so
// the next run copies again instead of trusting a truncated file.
TEST_F(AppMediaCollectTest, ACollectKilledInItsCopyIsRepairedByTheNextRun) {
    // At 1 MiB the take is sixteen times the child's 65536-byte limit, so the copy cannot finish
    // before the signal.
    const std::string take(1 << 20, 't');
    write_file(app / "recordings" / "long.wav", take);
    // The limit has to be set in a child process: it kills only that process, and the parent can
    // then collect without it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The kernel kills the child (SIGXFSZ) once the copy passes 64 KiB.
        std::signal(SIGXFSZ, SIG_DFL);
        // The first number is the soft limit, at which the signal is sent, and the second the hard
        // one.
        const rlimit limit{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)collect_app_media_into_project(project, {ref("app", "recordings/long.wav")}, roots);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the child died from the size limit. A normal exit would mean the copy was
    // never interrupted and the checks below would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    // The final name must not exist after the kill, because a partial copy there could be mistaken
    // for a finished one.
    EXPECT_FALSE(fs::exists(project_audio / "recordings" / "long.wav"));

    EXPECT_EQ(collect({ref("app", "recordings/long.wav")}), std::vector{collected(ref("app", "recordings/long.wav"))});
    // Compares the full 1 MiB, so a file still cut at the limit would fail here even though its
    // entry was returned.
    EXPECT_EQ(read_file(project_audio / "recordings" / "long.wav"), take);
}

} // namespace
} // namespace korvanel::project_media
