/*
 * Checks that replacing a file through a temporary either puts the new contents in place or leaves
 * the old ones, with no temporary left behind. Every test works on real files in its own folder
 * and looks at the contents, the number of entries and the failed step with its system error. The
 * cases run through links and special files, bad temporary names, a missing folder, a write that
 * fails part-way and owner-only permissions.
 */
#include "korvanel/persistence/atomic_file_replace.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvanel::persistence {
namespace {

namespace fs = std::filesystem;

class AtomicFileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time out of each other's
        // folders.
        folder_ = fs::temp_directory_path() /
                  ("korvanel-atomic-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can be reused, so a folder left by an earlier run is cleared first.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    static void put(const fs::path& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Counts direct entries only, a link as one, so a leftover temporary shows up as one too many.
    [[nodiscard]] std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    fs::path folder_;
};

TEST_F(AtomicFileReplaceTest, ReplacesAnExistingFileAndCreatesAMissingOne) {
    const fs::path target = folder_ / "song.korvanel";
    ASSERT_TRUE(atomic_file_replace(target, ".song.tmp", "first"));
    EXPECT_EQ(contents(target), "first");
    // Far longer than the first contents, so the comparison would show a mix of old and new bytes
    // or a partial write.
    ASSERT_TRUE(atomic_file_replace(target, ".song.tmp", std::string(100'000, 'x')));
    EXPECT_EQ(contents(target), std::string(100'000, 'x'));
    EXPECT_EQ(entries(), 1u) << "the temporary file is gone after the rename";
}

// Renaming over anything but a regular file would destroy it (a device
// node, a FIFO) or fork the document (a link turned into a file): such
// targets are refused before a temporary is made, and a link to a regular
// file is written through, the link kept.
TEST_F(AtomicFileReplaceTest, WritesThroughLinksToFilesAndRefusesEveryOtherKindUnwritten) {
    const fs::path real = folder_ / "real.korvanel";
    put(real, "old");
    fs::create_symlink(real, folder_ / "link.korvanel");
    ASSERT_TRUE(atomic_file_replace(folder_ / "link.korvanel", ".link.tmp", "new")) << "through the link";
    // The link must survive: a rename onto its own path would have turned it into a file and left
    // real.korvanel old.
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.korvanel"));
    EXPECT_EQ(contents(real), "new");

    fs::create_directories(folder_ / "folder" / "child");
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(folder_ / "fifo", folder_ / "link-to-fifo");
    // Its target does not exist. A plain missing path is created, but a link leading nowhere is
    // refused.
    fs::create_symlink(folder_ / "gone", folder_ / "dangling");
    fs::create_symlink("/dev/null", folder_ / "link-to-device");
    // A twin of /dev/null of our own, where the system lets us make one.
    const bool device = ::mknod((folder_ / "device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    // An os_error of 0 means that no system call failed and the refusal is the function's own
    // decision; the text then has no "(os error N)" ending.
    struct Case {
        fs::path target;
        int os_error;
        std::string text;
    };
    const Case cases[] = {
        {folder_ / "folder", EISDIR, "check target: Is a directory (os error 21)"},
        {folder_ / "fifo", 0, "check target: not a regular file"},
        {folder_ / "link-to-fifo", 0, "check target: not a regular file"},
        {folder_ / "dangling", 0, "check target: not a regular file"},
        {folder_ / "link-to-device", 0, "check target: not a regular file"},
        {folder_ / "device", 0, "check target: not a regular file"},
    };
    // Taken after all fixtures are in place, so any difference later comes from the refused calls.
    const auto before = entries();
    for (const Case& c : cases) {
        // Making a device node usually needs privileges; without them this case is skipped, while
        // the link to /dev/null still covers devices.
        if (c.target.filename() == "device" && !device) continue;
        const auto result = atomic_file_replace(c.target, ".x.tmp", "bytes");
        ASSERT_FALSE(result) << c.target;
        EXPECT_EQ(result.error().step, AtomicReplaceStep::check_target);
        EXPECT_EQ(result.error().os_error, c.os_error);
        EXPECT_EQ(result.error().display(), c.text);
    }
    EXPECT_EQ(entries(), before) << "no temporary was made";
    // Each target must still be of its old kind, since a rename would have replaced it with a
    // regular file.
    EXPECT_TRUE(fs::is_fifo(folder_ / "fifo"));
    EXPECT_TRUE(fs::is_directory(folder_ / "folder" / "child"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "dangling"));
    if (device) {
        EXPECT_TRUE(fs::is_character_file(folder_ / "device"));
    }
}

TEST_F(AtomicFileReplaceTest, RefusesTemporaryNamesOutsideTheFolderAndSymbolicLinks) {
    const fs::path target = folder_ / "song.korvanel";
    put(target, "old");
    // The first three name no file of their own, and the last two contain a separator and would
    // leave the target's folder; all are invalid arguments.
    for (const std::string_view name : {"", ".", "..", "../escape.tmp", "sub/x.tmp"}) {
        const auto result = atomic_file_replace(target, name, "new");
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().step, AtomicReplaceStep::create_temporary);
        EXPECT_EQ(result.error().os_error, EINVAL);
    }
    // A planted link must not redirect the write to another file.
    const fs::path victim = folder_ / "victim";
    put(victim, "keep");
    fs::create_symlink(victim, folder_ / ".song.tmp");
    // In the default mode a link at the temporary's name is an error and stays where it is; the
    // owner-only mode tested below removes it and goes on.
    const auto linked = atomic_file_replace(target, ".song.tmp", "new");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().step, AtomicReplaceStep::create_temporary);
    EXPECT_EQ(linked.error().os_error, ELOOP);
    EXPECT_EQ(contents(victim), "keep");
    EXPECT_EQ(contents(target), "old");
}

TEST_F(AtomicFileReplaceTest, MissingFolderIsReportedAtCreation) {
    // The replace does not create folders, so callers must. The target check lets the missing path
    // through, and the failure appears at the next step.
    const auto result = atomic_file_replace(folder_ / "absent" / "song.korvanel", ".song.tmp", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, AtomicReplaceStep::create_temporary);
    EXPECT_EQ(result.error().os_error, ENOENT);
    EXPECT_EQ(result.error().display(), "create temporary file: No such file or directory (os error 2)");
    // The same text as display, without the step in front.
    EXPECT_EQ(result.error().os_message(), "No such file or directory (os error 2)");
}

TEST_F(AtomicFileReplaceTest, FailedWriteKeepsTheOldFile) {
    // A file size limit makes the write fail part-way, as a full disk would;
    // run in a child so the limit does not reach the rest of the tests.
    const fs::path target = folder_ / "song.korvanel";
    put(target, "old contents");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Crossing the limit raises SIGXFSZ, which ends the process by default; ignored, the write
        // fails with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only 16 of the 4096 bytes fit, so the failure comes after the temporary was created.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = atomic_file_replace(target, ".song.tmp", std::string(4096, 'n'));
        // The child reports through its exit status, since a gtest failure recorded there would
        // not reach the parent. It leaves with _exit, so neither TearDown nor the exit handlers
        // run twice.
        const bool as_expected = !result && result.error().step == AtomicReplaceStep::write_temporary &&
                                 result.error().os_error == EFBIG;
        ::_exit(as_expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status exists only if the child was not killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contents(target), "old contents");
    // The partly written temporary must be removed on failure as well.
    EXPECT_FALSE(fs::exists(folder_ / ".song.tmp"));
}

TEST_F(AtomicFileReplaceTest, OwnerOnlyModeGivesMode0600OverAWorldReadableFileAndALeftoverTemporary) {
    const fs::path target = folder_ / "secret.json";
    put(target, "old");
    ::chmod(target.c_str(), 0644);
    // An existing temporary with open permissions must not pass its mode on to the target.
    put(folder_ / ".secret.tmp", "leftover of a crash");
    ::chmod((folder_ / ".secret.tmp").c_str(), 0666);
    // With an empty mask, no permission bits are removed by the environment, so 0600 must come
    // from the call itself. The old mask is restored before the first assertion, which could leave
    // the test early.
    const mode_t old_mask = ::umask(0);
    const auto replaced = atomic_file_replace(target, ".secret.tmp", "new", AtomicReplaceMode::owner_only);
    ::umask(old_mask);
    ASSERT_TRUE(replaced) << replaced.error().display();
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission and special bits, so a set-user-ID bit
    // would fail too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(contents(target), "new");
    // The leftover was replaced or reused, then renamed, so just the target remains.
    EXPECT_EQ(entries(), 1u);

    // A link in place of the temporary file is removed, never followed.
    const fs::path elsewhere = folder_ / "elsewhere";
    put(elsewhere, "untouched");
    fs::create_symlink(elsewhere, folder_ / ".secret.tmp");
    ASSERT_TRUE(atomic_file_replace(target, ".secret.tmp", "newer", AtomicReplaceMode::owner_only));
    EXPECT_EQ(contents(elsewhere), "untouched");
    EXPECT_EQ(contents(target), "newer");
}

} // namespace
} // namespace korvanel::persistence
