// A process killed at any moment while it saves a project never leaves the
// document missing or damaged: the file on disk is always one complete save.

#include "korvanel/persistence/project_file_store.hpp"
#include "daw/core/process_temporary.hpp"
#include "korvanel/persistence/project_files.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;
namespace fs = std::filesystem;

// The four arguments that differ between the two documents, name and fill, make their encodings
// differ too, so a file mixing bytes of both would equal neither. The state string is 4 << 20 =
// 4,194,304 characters long.
Project project_named(std::string name, char fill) {
    Project project = Project::new_default();
    project.model.name = std::move(name);
    // Large enough that a kill usually lands while the bytes are being written.
    project.model.master_bus.effects.push_back(
        {.id = "state", .identifier = daw::plugin_api::PluginIdentifier::vst3("/s.vst3", "S"),
         .state_base64 = std::string(4 << 20, fill)});
    return project;
}

TEST(ProjectSaveCrash, KilledSavesLeaveOneCompleteDocument) {
    // The process id keeps two concurrent runs out of each other's folder; the removal clears what
    // an earlier run with the same id left, which would otherwise upset the directory counts
    // below.
    const fs::path folder = fs::temp_directory_path() / ("korvanel-save-crash-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = (folder / "song.korvanel").string();

    const Project first = project_named("first", 'A');
    const Project second = project_named("second", 'B');
    // Encoded once before any fork, so the child only writes ready bytes and the parent compares
    // the file with exactly those bytes.
    const std::string first_bytes = encode(first).value();
    const std::string second_bytes = encode(second).value();
    // Puts a complete document in place before the first kill, so a child that dies before
    // finishing even one save still leaves something to read.
    ASSERT_TRUE(save_project(path, first).has_value());

    std::mt19937 random(20261215);
    // Counts leftover temporaries, not kills: a kill before the temporary is created or after its
    // rename adds nothing.
    int interrupted_saves = 0;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this block: it loops until the signal or ends through _exit,
        // which skips the exit handlers and stream flushing inherited from the test process. Even
        // rounds start with the second document, odd rounds with the first.
        if (child == 0) {
            // Saves the two documents in turn until it is killed.
            for (bool which = round % 2 == 0;; which = !which) {
                if (!FsProjectRepository{}.write_bytes(path, which ? second_bytes : first_bytes)) ::_exit(3);
            }
        }
        // The delay runs from 2,000 to 31,999 microseconds. The fixed seed repeats the delays, but
        // where each kill lands still depends on scheduling.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting comes before reading because kill only sends the signal; once the child is
        // reaped, nothing else writes to the folder.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child whose write failed leaves through _exit(3), which is no signal, so a failing
        // save is caught here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself: " << status;

        const auto bytes = read_bytes_from_path(path);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        // Comparing inside ASSERT_TRUE keeps megabytes of document out of the failure message.
        ASSERT_TRUE(*bytes == first_bytes || *bytes == second_bytes)
            << "round " << round << ": " << bytes->size() << " bytes on disk";
        // A temporary file left beside the target shows the kill fell between
        // creating it and renaming it; such files are never read back, and
        // the next save of the document removes them.
        const std::string prefix = ".song.korvanel.tmp-" + daw::core::process_writer_mark(child) + "-";
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name == "song.korvanel") continue;
            EXPECT_TRUE(name.starts_with(prefix)) << name;
            ++interrupted_saves;
        }
        // This save runs in the parent, a different process from the one that made the temporary,
        // so it shows that a dead writer's leftovers are cleared. It also gives the next round a
        // known starting file.
        ASSERT_TRUE(FsProjectRepository{}.write_bytes(path, first_bytes).has_value());
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << "round " << round << ": a killed save's temporary is still there";
    }
    const auto loaded = load_project(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(loaded->project.model.name == "first" || loaded->project.model.name == "second");
    RecordProperty("interrupted_saves", interrupted_saves);
    std::printf("%d of 40 kills fell inside a save\n", interrupted_saves);
    EXPECT_GT(interrupted_saves, 0) << "no kill fell inside a save; the test did not reach its case";
    fs::remove_all(folder);
}

TEST(ProjectFileStoreNames, TemporaryNameIsHiddenBesideTheTarget) {
    const std::string machine = "@" + daw::core::this_machine_mark();
    EXPECT_EQ(project_temporary_name("/songs/demo.korvanel", 4242, 0), ".demo.korvanel.tmp-4242" + machine + "-0");
    EXPECT_EQ(project_temporary_name("/songs/demo.korvanel", 4242, 1), ".demo.korvanel.tmp-4242" + machine + "-1");
    // The largest 64-bit counter value, 2^64 - 1, has to appear in full and unsigned.
    EXPECT_EQ(project_temporary_name("demo.korvanel", 7, 18446744073709551615ULL),
              ".demo.korvanel.tmp-7" + machine + "-18446744073709551615");
    // The bytes ff fe are not valid UTF-8, so the name falls back to "project.korvanel"; the
    // trailing slash in the next case leaves no file name and ends the same way.
    EXPECT_EQ(project_temporary_name("/songs/\xff\xfe.korvanel", 1, 2), ".project.korvanel.tmp-1" + machine + "-2");
    EXPECT_EQ(project_temporary_name("/songs/", 1, 2), ".project.korvanel.tmp-1" + machine + "-2");
    // Valid UTF-8 outside ASCII is kept byte for byte, and a target without an extension gains
    // none.
    EXPECT_EQ(project_temporary_name("/songs/caf\xc3\xa9", 1, 2), ".caf\xc3\xa9.tmp-1" + machine + "-2");
}

} // namespace
} // namespace korvanel::persistence
