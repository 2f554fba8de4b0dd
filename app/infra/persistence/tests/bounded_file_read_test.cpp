// The one reader of whole files: the limit, the caller's size text, and what
// is refused before a byte is read.

#include "korvanel/persistence/bounded_file_read.hpp"

#include "scratch_folder.hpp"

#include "daw/testing/fifo_in_place.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace korvanel::persistence {
namespace {

using testing::ScratchFolder;

std::string noted_size(const OversizedFile& file) {
    return std::to_string(file.size) + "/" + std::to_string(file.limit) + (file.grew_while_read ? " grew" : "");
}

void write_file_of_size(const std::filesystem::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
}

TEST(BoundedFileRead, TheLimitIsInclusiveAndTheCallerWordsTheRefusal) {
    const ScratchFolder folder;
    const auto path = folder / "file";
    for (const std::size_t size : {0, 1, 4096, 4097}) {
        write_file_of_size(path, size);
        const auto read = read_bytes_with_size_cap(path, 4097, noted_size);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, std::string(size, 'x'));
    }
    write_file_of_size(path, 4098);
    const auto above = read_bytes_with_size_cap(path, 4097, noted_size);
    ASSERT_FALSE(above.has_value());
    EXPECT_EQ(above.error().message, "4098/4097");
    EXPECT_EQ(above.error().os_error, 0);
    EXPECT_EQ(read_bytes_with_size_cap(path, 10, file_too_large).error().message,
              "file too large (4098 bytes; max 10)");
}

// A FIFO would block an ordinary open until a writer comes, and a device can
// be read without end: both are refused at once, unread, as is a link to one.
TEST(BoundedFileRead, OnlyRegularFilesAreRead) {
    const ScratchFolder folder;
    const daw::testing::FifoInPlace fifo(folder / "fifo");
    std::filesystem::create_symlink("/dev/zero", folder / "zeros");
    const struct {
        std::filesystem::path path;
        int os_error;
        std::string message;
    } cases[] = {
        {folder / "missing", ENOENT, "No such file or directory (os error 2)"},
        {folder.path(), EISDIR, "Is a directory (os error 21)"},
        {fifo.path(), EINVAL, "not a regular file"},
        {"/dev/zero", EINVAL, "not a regular file"},
        {folder / "zeros", EINVAL, "not a regular file"},
    };
    for (const auto& c : cases) {
        std::expected<std::string, FileReadError> read;
        EXPECT_TRUE(fifo.ends_promptly([&] { read = read_bytes_with_size_cap(c.path, 1 << 20, file_too_large); }))
            << c.path;
        ASSERT_FALSE(read.has_value()) << c.path;
        EXPECT_EQ(read.error().os_error, c.os_error) << c.path;
        EXPECT_EQ(read.error().message, c.message) << c.path;
    }
}

} // namespace
} // namespace korvanel::persistence
