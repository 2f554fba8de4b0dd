// The checks every writer of a user's file shares: which paths are taken at
// all, which file a replacement really replaces, and which leftovers of
// killed writers are removed.

#include "daw/core/absolute_path.hpp"
#include "daw/core/process_temporary.hpp"
#include "daw/core/replacement_target.hpp"

#include "daw/testing/ended_process.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace daw::core {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(WritePaths, PathsThatAreRelativeOrHoldANulAreRefusedWithTheirText) {
    struct Case {
        std::string path;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"/songs/a.korvanel", std::nullopt},
        {"a.korvanel", "export path must be absolute: a.korvanel"},
        {"", "export path must be absolute: "},
        {"/mix.wav\0.tmp"s, "export path contains a NUL character: /mix.wav\\0.tmp"},
        {"mix\0"s, "export path contains a NUL character: mix\\0"},
    };
    for (const Case& c : cases) {
        const auto checked = require_absolute_path("export path", c.path);
        if (!c.refusal) {
            EXPECT_TRUE(checked.has_value()) << c.path;
        } else {
            EXPECT_EQ(checked, std::unexpected(*c.refusal)) << c.path;
        }
    }
    EXPECT_TRUE(require_no_nul("audio file path", "relative/a.wav").has_value());
}

// A link is followed to the real file, through a chain and into another
// folder, so the replacement happens beside that file.
TEST(WritePaths, AReplacementFollowsLinksToTheRegularFileTheyLeadTo) {
    const testing::TemporaryFolder folder("write-paths");
    const fs::path real = folder.path() / "real" / "song.korvanel";
    fs::create_directories(real.parent_path());
    std::ofstream(real) << "x";
    fs::create_symlink(real, folder.path() / "first");
    fs::create_symlink(folder.path() / "first", folder.path() / "second");
    EXPECT_EQ(replacement_target(folder.path() / "second"), fs::canonical(real));
    EXPECT_EQ(replacement_target(real), real);
    EXPECT_EQ(replacement_target(folder.path() / "absent"), folder.path() / "absent");
    EXPECT_EQ(replacement_target(real / "below"), std::unexpected(ENOTDIR));
    EXPECT_EQ(replacement_refusal_text(0), "not a regular file");
    EXPECT_EQ(replacement_refusal_text(EISDIR), "Is a directory (os error 21)");
}

TEST(WritePaths, ATemporarysWriterIsReadOnlyFromItsExactName) {
    const std::string mark = this_machine_mark();
    ASSERT_EQ(mark.size(), 16u);
    EXPECT_EQ(mark.find_first_not_of("0123456789abcdef"), std::string::npos) << mark;
    EXPECT_EQ(process_temporary_name("song.korvanel", 4242, 7), ".song.korvanel.tmp-4242@" + mark + "-7");
    struct Case {
        std::string entry;
        std::optional<std::string_view> writer;
    };
    const std::string tagged = ".song.korvanel.tmp-4242@" + mark + "-7";
    const Case cases[] = {
        {tagged, std::string_view(tagged).substr(19, 21)},
        {".song.korvanel.tmp-4242-7", "4242"}, // written by earlier versions
        {".song.korvanel.tmp-4242-", std::nullopt},
        {".song.korvanel.tmp-4242", std::nullopt},
        {".song.korvanel.tmp--7", std::nullopt},
        {"song.korvanel.tmp-4242-7", std::nullopt},
        {".other.korvanel.tmp-4242-7", std::nullopt},
        {".song.korvanel.bak.tmp-4242-7", std::nullopt},
        {".song.korvanel", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(process_temporary_writer(c.entry, "song.korvanel"), c.writer) << c.entry;
}

// A writer is judged only where its process id means something: on this
// machine, in this process-id namespace. Another machine's writer with the
// same id as an ended process here may still be writing.
TEST(WritePaths, OnlyWritersOfThisMachineAreJudged) {
    const std::string ended = std::to_string(testing::ended_process_id());
    const std::string mark = this_machine_mark();
    const std::string other = mark == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef";
    struct Case {
        std::string writer;
        bool ended;
    };
    const Case cases[] = {
        {ended + "@" + mark, true},
        {ended, true}, // a bare id of earlier versions
        {ended + "@" + other, false},
        {std::to_string(::getpid()) + "@" + mark, false},
        {std::to_string(::getppid()) + "@" + mark, false},
        {ended + "@", false},
        {"0@" + mark, false},
        {"99999999999@" + mark, false},
        {"42x@" + mark, false},
        {"@" + mark, false},
    };
    for (const Case& c : cases) EXPECT_EQ(writer_has_ended(c.writer), c.ended) << c.writer;
    EXPECT_EQ(process_writer_mark(4242), "4242@" + mark);
}

// Only regular files of the target's name whose writer has ended go; a live
// writer's (this process's, the parent's), another machine's, another
// target's, and a link or a folder of such a name stay; those of earlier
// versions, without a machine, go as before.
TEST(WritePaths, OnlyTheTemporariesOfEndedProcessesForTheTargetAreRemoved) {
    const testing::TemporaryFolder folder("write-paths");
    const std::int64_t ended = testing::ended_process_id();
    const auto temporary = [&](const std::string& name, std::int64_t pid) {
        return process_temporary_name(name, pid, 0);
    };
    const std::string foreign = this_machine_mark() == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef";
    const std::vector<std::string> stay = {
        temporary("song.korvanel", ::getpid()),  temporary("song.korvanel", ::getppid()),
        temporary("other.korvanel", ended),      "song.korvanel",
        temporary("song.korvanel", ended) + "x", temporary("song.korvanel", ended).substr(1),
        ".song.korvanel.tmp-" + std::to_string(ended) + "@" + foreign + "-0",
    };
    for (const std::string& name : stay) std::ofstream(folder.path() / name) << "x";
    std::ofstream(folder.path() / temporary("song.korvanel", ended)) << "left by a killed save";
    std::ofstream(folder.path() / process_temporary_name("song.korvanel", ended, 12)) << "and another";
    std::ofstream(folder.path() / (".song.korvanel.tmp-" + std::to_string(ended) + "-3")) << "of an earlier version";
    fs::create_directories(folder.path() / process_temporary_name("song.korvanel", ended, 1));
    fs::create_symlink(folder.path() / "song.korvanel", folder.path() / process_temporary_name("song.korvanel", ended, 2));

    remove_dead_process_temporaries(folder.path(), "song.korvanel");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) left.push_back(entry.path().filename().string());
    std::vector<std::string> expected = stay;
    expected.push_back(process_temporary_name("song.korvanel", ended, 1));
    expected.push_back(process_temporary_name("song.korvanel", ended, 2));
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    remove_dead_process_temporaries(folder.path() / "missing", "song.korvanel"); // a folder that is not there
}

} // namespace
} // namespace daw::core
