// Library text files and folders over real application folders: the 2 MiB
// bound both ways, reads that never wait, the confinement to the library
// roots through links, crash-safe replacement, and library folder names.

#include "korvanel/library/library_dirs.hpp"
#include "korvanel/library/text_files.hpp"

#include "library_fixture.hpp"

#include "daw/testing/fifo_in_place.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <csignal>

namespace korvanel::library {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

using TextFiles = testing::LibraryFolders;

// The refusal repeats the path as the caller gave it, with ".." and link names unresolved.
std::string outside_text(const fs::path& path) { return "path is outside the library folders: " + path.string(); }

// Both bounds are tested at the exact byte: 2 * 1024 * 1024 is 2097152, and the first refused size
// is 2097153.
TEST_F(TextFiles, ReadsUpToTwoMebibytesAndRefusesOneByteMore) {
    const std::string limit(kMaxTextFileBytes, 'x');
    write_file(codes_ / "limit.txt", limit);
    EXPECT_EQ(read_text(roots_, codes_ / "limit.txt"), limit);

    write_file(codes_ / "above.txt", limit + "x");
    EXPECT_EQ(read_text(roots_, codes_ / "above.txt"),
              std::unexpected(std::string("file too large (2097153 bytes; max 2097152)")));

    // E9 opens a three-byte sequence in UTF-8, and here nothing follows it. The text is refused as
    // a whole, with no replacement character put in.
    write_file(codes_ / "latin1.txt", "caf\xe9");
    EXPECT_EQ(read_text(roots_, codes_ / "latin1.txt"),
              std::unexpected(std::string("stream did not contain valid UTF-8")));
}

// All three paths lie inside a library root, so the errors come from the file itself and not from
// the confinement.
TEST_F(TextFiles, ReadsOnlyRegularFilesAndNeverWaits) {
    fs::create_directories(codes_ / "folder.txt");
    const daw::testing::FifoInPlace fifo(codes_ / "pipe.txt");
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {fifo.path(), "path is not a file"},
        {codes_ / "folder.txt", "path is not a file"},
        {codes_ / "missing.txt", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        std::expected<std::string, std::string> read;
        EXPECT_TRUE(fifo.ends_promptly([&] { read = read_text(roots_, c.path); })) << c.path;
        EXPECT_EQ(read, std::unexpected(c.error)) << c.path;
    }
}

TEST_F(TextFiles, WritesCreateTheFoldersAndAreBoundedLikeReads) {
    // Neither "new" nor "deeper" exists, so the first write has to create both.
    const fs::path file = codes_ / "new" / "deeper" / "code.txt";
    ASSERT_TRUE(write_text(roots_, file, "first").has_value());
    EXPECT_EQ(read_text(roots_, file), "first");
    ASSERT_TRUE(write_text(roots_, file, "second, longer").has_value());
    EXPECT_EQ(read_file(file), "second, longer");

    const std::string limit(kMaxTextFileBytes, 'y');
    ASSERT_TRUE(write_text(roots_, file, limit).has_value());
    EXPECT_EQ(read_text(roots_, file), limit) << "whatever is written can be read back";
    EXPECT_EQ(write_text(roots_, file, limit + "y"),
              std::unexpected(std::string("file too large (2097153 bytes; max 2097152)")));
    // The refused write must not have shortened or emptied the file: it still holds the text of
    // the last accepted write.
    EXPECT_EQ(read_file(file), limit);
    EXPECT_EQ(write_text(roots_, codes_ / "fresh" / "big.txt", limit + "y").error(),
              "file too large (2097153 bytes; max 2097152)");
    EXPECT_FALSE(fs::exists(codes_ / "fresh")) << "a refused write creates no folder";
    // The folder has seen three completed writes and one refused one. The target being the only
    // entry shows that each cleaned up after itself.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path(), file) << "no temporary is left";
    }
}

// Every library root in turn, paths that lead out of them by name or by
// link, and the factory roots, which are read but never written.
TEST_F(TextFiles, ReadsAndWritesStayInsideTheLibraryRoots) {
    write_file(outside_ / "secret.txt", "outside");
    write_file(factory_codes_ / "factory.txt", "factory code");
    write_file(data_ / "templates" / "tracks" / "shared.txt", "shared");
    fs::create_directories(codes_);
    fs::create_symlink(outside_, codes_ / "out");
    fs::create_symlink(outside_ / "secret.txt", codes_ / "secret-link.txt");
    fs::create_symlink(data_ / "templates" / "tracks" / "shared.txt", codes_ / "shared-link.txt");
    fs::create_symlink(outside_ / "created.txt", codes_ / "dangling.txt");

    // The two ".." rows both resolve to a.txt directly in the data folder, which is no root,
    // although they begin with one. The codes folder itself is refused as a text file, and so is a
    // file beside it in "libs".
    const struct {
        fs::path path;
        bool readable;
        bool writable;
    } cases[] = {
        {codes_ / "a.txt", true, true},
        {data_ / "templates" / "projects" / "song.json", true, true},
        {data_ / "templates" / "tracks" / "lead.json", true, true},
        {data_ / "thumbnails" / "tracks" / "notes.txt", true, true},
        {codes_ / "shared-link.txt", true, true}, // a link from one root into another
        {factory_codes_ / "factory.txt", true, false},
        {codes_, false, false},
        {data_ / "libs" / "a.txt", false, false},
        {data_ / "settings.json", false, false},
        {codes_ / ".." / ".." / "a.txt", false, false},
        {codes_ / "new" / ".." / ".." / ".." / "a.txt", false, false},
        {codes_ / "out" / "secret.txt", false, false},
        {codes_ / "out" / "new.txt", false, false},
        {codes_ / "secret-link.txt", false, false},
        {outside_ / "secret.txt", false, false},
        {"/etc/hostname", false, false},
        {"relative.txt", false, false},
    };
    for (const auto& c : cases) {
        // The write comes before the read on purpose: most accepted files don't exist yet, and the
        // read in the same turn depends on this write. The factory file is the exception, as it
        // was created above and only the read succeeds.
        const auto written = write_text(roots_, c.path, "written");
        EXPECT_EQ(written.has_value(), c.writable) << c.path;
        if (!c.writable) {
            // A factory path gets the same text as a path outside, although it may be read.
            // Callers can't tell the two refusals apart by the message.
            EXPECT_EQ(written, std::unexpected(outside_text(c.path))) << c.path;
        }
        const auto read = read_text(roots_, c.path);
        EXPECT_EQ(read.has_value(), c.readable) << c.path;
        if (!c.readable) {
            EXPECT_EQ(read, std::unexpected(outside_text(c.path))) << c.path;
        }
    }
    // A dangling link leads to no file: refused, neither it nor its outside
    // target is written.
    EXPECT_EQ(read_text(roots_, codes_ / "dangling.txt"),
              std::unexpected(std::string("No such file or directory (os error 2)")));
    // This is a different refusal from the table's: the error names the file kind and not the
    // library folders. The other links out of the roots lead to something that exists.
    EXPECT_EQ(write_text(roots_, codes_ / "dangling.txt", "written"),
              std::unexpected("write text file " + (codes_ / "dangling.txt").string() + ": not a regular file"));
    EXPECT_TRUE(fs::is_symlink(codes_ / "dangling.txt"));
    EXPECT_FALSE(fs::exists(outside_ / "created.txt"));

    // The answers alone would not show a write that went through before it was refused, so the
    // files themselves are checked.
    EXPECT_EQ(read_file(outside_ / "secret.txt"), "outside");
    EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
    EXPECT_EQ(read_file(factory_codes_ / "factory.txt"), "factory code");
    EXPECT_EQ(read_file(data_ / "templates" / "tracks" / "shared.txt"), "written") << "the link's file is written";
    // The replacement must go to the file the link leads to. A rename onto the link's own name
    // would have put a regular file in its place and left shared.txt unchanged.
    EXPECT_TRUE(fs::is_symlink(codes_ / "shared-link.txt"));
}

TEST_F(TextFiles, AProjectCodeFolderIsARootOnceNamed) {
    const fs::path project = root_.path() / "songs" / "song.json";
    const fs::path file = project.parent_path() / "libs" / "codes" / "riff.txt";
    // The same path is refused here and accepted below; only the call to add_project_codes_dir
    // lies between.
    EXPECT_EQ(write_text(roots_, file, "riff"), std::unexpected(outside_text(file)));

    // This overload only works out the path and knows no roots, so the folder has to be registered
    // separately.
    const auto folder = project_libs_codes_dir(project);
    ASSERT_EQ(folder, project.parent_path() / "libs" / "codes");
    roots_.add_project_codes_dir(*folder);
    ASSERT_TRUE(write_text(roots_, file, "riff").has_value());
    EXPECT_EQ(read_text(roots_, file), "riff");
    // Only "libs/codes" became a root. The project file two levels above it stays out of reach.
    EXPECT_EQ(write_text(roots_, project, "{}"), std::unexpected(outside_text(project)));

    // A relative folder depends on the working folder and names no root.
    roots_.add_project_codes_dir("libs/codes");
    EXPECT_FALSE(write_text(roots_, fs::current_path() / "libs" / "codes" / "x.txt", "x").has_value());

    EXPECT_EQ(project_libs_codes_dir("song.json"), fs::path("libs/codes"));
    // The empty path and "song.json" both have an empty parent_path(), yet only the first is
    // refused, and "/" is its own parent. Testing parent_path() alone can't tell these cases
    // apart.
    for (const char* no_parent : {"/", ""}) {
        EXPECT_EQ(project_libs_codes_dir(no_parent), std::unexpected(std::string("project path has no parent")));
    }
}

// Installs a filter under which the process is killed the moment it asks to
// rename anything.
bool kill_on_rename() {
    // The two numbers ending each jump are the instructions to skip when equal and when not.
    // Offsets 3, 2 and 1 all land on the last line, the kill; any other call falls through to the
    // allow before it. A new call in the list means raising the offsets of those above it. System
    // call numbers differ between architectures, so any but x86-64 is allowed through before the
    // number is looked at.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rename, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // An unprivileged process may install a filter only after giving up new privileges, so prctl
    // has to come first. Neither step can be undone, so the caller must be a process that is meant
    // to end.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// A writer killed after its temporary is written and flushed, just before
// the rename, leaves the old file whole.
TEST_F(TextFiles, AWriterKilledBeforeItsRenameLeavesTheOldFile) {
    const fs::path file = codes_ / "song.txt";
    ASSERT_TRUE(write_text(roots_, file, "the old text").has_value());
    // The filter stays for the life of a process, so a child takes it and the test process can
    // still rename.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Status 3 is kept for a filter that could not be installed. _exit ends the child without
        // running destructors, so it can't remove the temporary folder the parent still checks.
        // The text written next is 1048576 bytes, below the bound, so its size doesn't refuse it.
        if (!kill_on_rename()) ::_exit(3);
        (void)write_text(roots_, file, std::string(1 << 20, 'n'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "seccomp filters are not available";
    // A process killed by the filter is reported as ended by SIGSYS. Had the write finished
    // without any rename, the child would have exited with 0 and this check would fail.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "status " << status;
    EXPECT_EQ(read_file(file), "the old text");
    EXPECT_EQ(read_text(roots_, file), "the old text");
    ASSERT_TRUE(write_text(roots_, file, "the new text").has_value()) << "a leftover temporary is no obstacle";
    EXPECT_EQ(read_file(file), "the new text");
}

TEST_F(TextFiles, LibraryFolderNamesNeverLeaveTheirBase) {
    // The base may lie above the roots, since the finished path is what gets judged. A root itself
    // is accepted as a folder here, while read_text and write_text refuse it.
    EXPECT_EQ(create_library_dir(roots_, data_, {"libs", "codes"}), codes_);
    EXPECT_TRUE(fs::is_directory(codes_));
    EXPECT_EQ(create_library_dir(roots_, codes_, {"drums", "fills"}), codes_ / "drums" / "fills");
    EXPECT_TRUE(fs::is_directory(codes_ / "drums" / "fills"));

    // The length 3 keeps the zero byte inside the string; without it the literal would end after
    // "a" and be a valid name.
    for (const std::string& segment : std::vector<std::string>{"a/b", "..", ".", "", "/abs", std::string("a\0b", 3)}) {
        EXPECT_EQ(create_library_dir(roots_, codes_, {"ok", segment}),
                  std::unexpected("invalid library folder name: " + segment))
            << segment;
    }
    // "ok" stood before each bad name and was still not created, so all segments are checked
    // before the first folder is made.
    EXPECT_FALSE(fs::exists(codes_ / "ok"));
    EXPECT_EQ(create_library_dir(roots_, data_, {"libs"}), std::unexpected(outside_text(data_ / "libs")));
    EXPECT_EQ(create_library_dir(roots_, outside_, {"libs", "codes"}),
              std::unexpected(outside_text(outside_ / "libs" / "codes")));
    // Factory roots can be read but not extended, so even a root's own path is refused.
    EXPECT_EQ(create_library_dir(roots_, resources_, {"resources", "libs", "codes"}),
              std::unexpected(outside_text(factory_codes_)));

    // A link on the way to an outside folder.
    fs::create_directories(outside_);
    // The target exists, so the link resolves. By name the path asked for next lies below a root,
    // and only following the link shows that it leads out.
    fs::create_symlink(outside_, codes_ / "link");
    EXPECT_EQ(create_library_dir(roots_, codes_, {"link", "made"}),
              std::unexpected(outside_text(codes_ / "link" / "made")));
    EXPECT_FALSE(fs::exists(outside_ / "made"));

    write_file(codes_ / "file", "a file");
    // The path passes the names and the confinement, and the failure comes from the system: a
    // regular file stands where a folder is needed.
    EXPECT_EQ(create_library_dir(roots_, codes_, {"file", "below"}), std::unexpected(std::string("Not a directory")));
}

} // namespace
} // namespace korvanel::library
