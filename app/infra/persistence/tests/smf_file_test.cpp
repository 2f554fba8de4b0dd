/*
 * Checks reading and writing of MIDI files against a real file system: the size limit, the
 * creation of missing folders, replacement of an existing file and the exact error texts. Each
 * test works in its own scratch folder, and directory counts show that a write leaves no extra
 * file behind, whether it succeeds or fails.
 */
#include "korvanel/persistence/smf_file.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace korvanel::persistence {
namespace {

using testing::ScratchFolder;

// The stream closes on return, so the whole size is visible to the read that follows.
void write_size(const std::filesystem::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(size, 'x');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

TEST(SmfFile, TheSizeCapIsInclusive) {
    const ScratchFolder folder;
    const auto path = folder / "song.mid";
    write_size(path, max_midi_file_bytes);
    const auto at_cap = read_smf_bytes(path);
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
    EXPECT_EQ(at_cap->size(), max_midi_file_bytes);

    // The cap is 8,388,608 bytes, or 8 MiB; a single byte more is refused, and the message names
    // both sizes.
    write_size(path, max_midi_file_bytes + 1);
    const auto above = read_smf_bytes(path);
    ASSERT_FALSE(above.has_value());
    EXPECT_EQ(above.error(), "MIDI file too large (8388609 bytes; max 8388608)");
    // A device that never reaches its end has to be refused by its file type.
    EXPECT_EQ(read_smf_bytes("/dev/zero").error(), "not a regular file");
}

TEST(SmfFile, WritingCreatesFoldersAndReplacesTheFile) {
    const ScratchFolder folder;
    const auto path = folder / "exports" / "deep" / "song.mid";
    const std::vector<std::uint8_t> first = {1, 2, 3};
    const std::vector<std::uint8_t> second = {9};
    ASSERT_TRUE(write_bytes(path, first).has_value());
    ASSERT_TRUE(write_bytes(path, second).has_value());
    // The one-byte second write must leave nothing of the three bytes before it. The 10 is a
    // smaller cap passed for this read.
    EXPECT_EQ(*read_smf_bytes(path, 10), std::string("\x09"));
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A failed export leaves the file it would have replaced as it was.
TEST(SmfFile, FailedWriteKeepsTheOldFile) {
    const ScratchFolder folder;
    const auto target = folder / "song.mid";
    // A non-empty directory in the target's place makes the replacement fail, whatever permissions
    // the test runs with.
    std::filesystem::create_directory(target);
    write_size(target / "inside", 3);
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    const auto written = write_bytes(target, bytes);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::exists(target / "inside"));
    // Only the directory itself remains, so the failed write left no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1);

    // A regular file where a parent folder is needed makes the write fail before any target can
    // exist.
    write_size(folder / "plain", 1);
    const auto below_file = write_bytes(folder / "plain" / "song.mid", bytes);
    ASSERT_FALSE(below_file.has_value());
    EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
}

} // namespace
} // namespace korvanel::persistence
