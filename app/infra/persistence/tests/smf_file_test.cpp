#include "korvanel/persistence/smf_file.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace korvanel::persistence {
namespace {

using testing::ScratchFolder;

void write_size(const std::filesystem::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(size, 'x');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

TEST(SmfFile, TheSizeCapIsInclusive) {
    const ScratchFolder folder;
    const auto path = folder / "song.mid";
    write_size(path, max_midi_file_bytes);
    const auto at_cap = read_bytes_with_size_cap(path, max_midi_file_bytes);
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
    EXPECT_EQ(at_cap->size(), max_midi_file_bytes);

    write_size(path, max_midi_file_bytes + 1);
    const auto above = read_bytes_with_size_cap(path, max_midi_file_bytes);
    ASSERT_FALSE(above.has_value());
    EXPECT_EQ(above.error(), "MIDI file too large (8388609 bytes; max 8388608)");
}

TEST(SmfFile, ReadFailuresGiveTheSystemText) {
    const ScratchFolder folder;
    const auto missing = read_bytes_with_size_cap(folder / "none.mid", 10);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    const auto directory = read_bytes_with_size_cap(folder.path(), 10);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}

// A FIFO without a writer would block an ordinary open forever; it and a
// device are refused at once, unread.
TEST(SmfFile, OnlyRegularFilesAreRead) {
    const ScratchFolder folder;
    const auto fifo = folder / "song.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto from_fifo = read_bytes_with_size_cap(fifo, max_midi_file_bytes);
    ASSERT_FALSE(from_fifo.has_value());
    EXPECT_EQ(from_fifo.error(), "Invalid argument (os error 22)");

    const auto from_device = read_bytes_with_size_cap("/dev/zero", max_midi_file_bytes);
    ASSERT_FALSE(from_device.has_value());
    EXPECT_EQ(from_device.error(), "Invalid argument (os error 22)");
}

TEST(SmfFile, WritingCreatesFoldersAndReplacesTheFile) {
    const ScratchFolder folder;
    const auto path = folder / "exports" / "deep" / "song.mid";
    const std::vector<std::uint8_t> first = {1, 2, 3};
    const std::vector<std::uint8_t> second = {9};
    ASSERT_TRUE(write_bytes(path, first).has_value());
    ASSERT_TRUE(write_bytes(path, second).has_value());
    EXPECT_EQ(*read_bytes_with_size_cap(path, 10), second);
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A failed export leaves the file it would have replaced as it was.
TEST(SmfFile, FailedWriteKeepsTheOldFile) {
    const ScratchFolder folder;
    const auto target = folder / "song.mid";
    std::filesystem::create_directory(target);
    write_size(target / "inside", 3);
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    const auto written = write_bytes(target, bytes);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::exists(target / "inside"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1);

    write_size(folder / "plain", 1);
    const auto below_file = write_bytes(folder / "plain" / "song.mid", bytes);
    ASSERT_FALSE(below_file.has_value());
    EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
}

} // namespace
} // namespace korvanel::persistence
