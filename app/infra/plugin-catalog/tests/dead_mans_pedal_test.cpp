// The scan pedal file: what each operation leaves on disk and what reading
// takes from a file written by hand.

#include "korvanel/plugin_catalog/dead_mans_pedal.hpp"

#include "catalog_fixtures.hpp"

#include "daw/testing/fifo_in_place.hpp"

#include <gtest/gtest.h>

namespace korvanel::plugin_catalog {
namespace {

namespace fs = std::filesystem;
using testing::file_identity;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

TEST(DeadMansPedal, KeepsTheSortedPathsWhileAnyIsPendingAndWritesOnlyOnChange) {
    const TempFolder folder;
    // The folder "data" does not exist yet: reading gives an empty set, and the first begin has to
    // create it.
    const DeadMansPedal pedal(folder / "data" / "plugin_scan_pending.txt");
    EXPECT_TRUE(pedal.read_stale().empty());

    pedal.begin("/b/Two.vst3");
    pedal.begin("/a/z/One.vst3");
    pedal.begin("/a/Three.vst3");
    // Component order: "/a/Three.vst3" before "/a/z/One.vst3" ('T' < 'z').
    EXPECT_EQ(read_text(pedal.path()), "/a/Three.vst3\n/a/z/One.vst3\n/b/Two.vst3");
    // Taken to tell a file left alone from one rewritten with the same bytes, which comparing the
    // text could not show.
    const auto written = file_identity(pedal.path());

    // Neither call changes the set: the first path is already pending, the second was not begun.
    pedal.begin("/b/Two.vst3");
    pedal.finish("/not/there.vst3");
    EXPECT_EQ(file_identity(pedal.path()), written) << "no write without a change";

    pedal.finish("/a/z/One.vst3");
    EXPECT_EQ(read_text(pedal.path()), "/a/Three.vst3\n/b/Two.vst3");
    pedal.finish("/a/Three.vst3");
    pedal.finish("/b/Two.vst3");
    EXPECT_FALSE(fs::exists(pedal.path())) << "deleted with its last path";
    // The temporary file beside the real one must not outlive the last write either.
    EXPECT_FALSE(fs::exists(folder / "data" / "plugin_scan_pending.txt.tmp"));
}

TEST(DeadMansPedal, ReadsTrimmedNonBlankLinesWithEitherLineEnd) {
    const TempFolder folder;
    const DeadMansPedal pedal(folder / "plugin_scan_pending.txt");
    struct Case {
        const char* what;
        std::string text;
        // A set, so the order of lines in the file does not matter and repeated paths fall
        // together.
        std::set<fs::path> paths;
    };
    const Case cases[] = {
        {"CRLF, blanks and blank lines", "\r\n  /b/B.vst3 \r\n\r\n\t/a/A.vst3\n\n", {"/a/A.vst3", "/b/B.vst3"}},
        {"no final line end", "/a/A.vst3", {"/a/A.vst3"}},
        {"a path repeated", "/a/A.vst3\n/a/A.vst3\n", {"/a/A.vst3"}},
        {"only white space", " \n\r\n\t", {}},
    };
    for (const Case& c : cases) {
        write_text(pedal.path(), c.text);
        EXPECT_EQ(pedal.read_stale(), c.paths) << c.what;
    }

    // Up to 2 MiB the file is read; beyond, not at all.
    const std::string line = "/a/A.vst3\n";
    // Pads the 10-byte line with 2,097,142 spaces to exactly 2 MiB. The padding is a blank line of
    // its own and adds no path; one more space below makes the file too large, and even its valid
    // first line is ignored.
    write_text(pedal.path(), line + std::string(DeadMansPedal::kMaxFileBytes - line.size(), ' '));
    EXPECT_EQ(pedal.read_stale(), std::set<fs::path>{"/a/A.vst3"});
    write_text(pedal.path(), line + std::string(DeadMansPedal::kMaxFileBytes - line.size() + 1, ' '));
    EXPECT_TRUE(pedal.read_stale().empty());
}

TEST(DeadMansPedal, ErrorsAreIgnored) {
    const TempFolder folder;
    write_text(folder / "file", "x");
    // The parent is a regular file, so the folder cannot be created and nothing can be opened
    // below it. begin and finish return nothing, so the test can only check that they come back
    // and leave that file alone.
    const DeadMansPedal pedal(folder / "file" / "plugin_scan_pending.txt");
    pedal.begin("/a/A.vst3");
    EXPECT_TRUE(pedal.read_stale().empty());
    pedal.finish("/a/A.vst3");
    EXPECT_EQ(read_text(folder / "file"), "x");

    // A FIFO in the file's place is not waited on.
    const daw::testing::FifoInPlace fifo(folder / "plugin_scan_pending.txt");
    const DeadMansPedal stuck(fifo.path());
    // Starts non-empty, so an empty set afterwards proves that read_stale returned and its result
    // was assigned.
    std::set<fs::path> paths = {"/x.vst3"};
    EXPECT_TRUE(fifo.ends_promptly([&] { paths = stuck.read_stale(); }));
    EXPECT_TRUE(paths.empty());
}

} // namespace
} // namespace korvanel::plugin_catalog
