/*
 * Checks creating folders and reading file metadata against a real temporary folder, with the
 * system's error text expected on failure. The fixture makes files of a chosen length and sets
 * their modification time to the nanosecond, so the exact milliseconds can be worked out by hand.
 * Each test gets its own folder. Within a test the order matters, because adding an entry to a
 * folder changes that folder's own modification time.
 */
#include "korvanel/library/ensure_dir.hpp"
#include "korvanel/library/file_metadata.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvanel::library {
namespace {

namespace fs = std::filesystem;

class LibraryFiles : public ::testing::Test {
protected:
    fs::path write_file(const std::string& name, std::size_t bytes) {
        const fs::path path = root_ / name;
        // The stream is a temporary and closes at the end of the statement, so the length is final
        // and no later flush can move a time set afterwards.
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        return path;
    }

    static void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
        // UTIME_OMIT leaves the access time alone; only the second entry, the modification time,
        // is set.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    daw::testing::TemporaryFolder folder_{"korvanel-library"};
    // Refers to the path inside folder_, so folder_ must stay declared before it.
    const fs::path& root_ = folder_.path();
};

TEST_F(LibraryFiles, EnsureDirCreatesParentsAndAcceptsAnExistingFolder) {
    const fs::path nested = root_ / "a" / "b" / "c";
    EXPECT_TRUE(ensure_dir(nested).has_value());
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(ensure_dir(nested).has_value());

    const fs::path file = write_file("plain", 3);
    struct Case {
        fs::path path;
        const char* error;
    };
    const Case refused[] = {
        {file / "below", "Not a directory"},
        {file / "below" / "deeper", "Not a directory"},
        {file, "Not a directory"}, // the path itself is a regular file
    };
    for (const Case& c : refused) {
        const auto made = ensure_dir(c.path);
        ASSERT_FALSE(made.has_value()) << c.path;
        EXPECT_EQ(made.error(), c.error) << c.path;
    }
}

TEST_F(LibraryFiles, MetadataGivesWholeMillisecondsAndTheLength) {
    const fs::path file = write_file("take.wav", 1234);
    // 987654321 ns are cut to 987 ms, not rounded to 988: 1700000000 * 1000 + 987.
    set_mtime(file, 1700000000, 987654321);
    EXPECT_EQ(metadata(file), (FileMetadata{1700000000987, 1234}));

    // This is 4.5 seconds before 1970. The result is unsigned, and such times answer 0 instead of
    // wrapping round.
    set_mtime(file, -5, 500000000);
    EXPECT_EQ(metadata(file)->mtime_ms, 0u);

    // Links are followed; a folder answers like a file.
    fs::create_symlink(file, root_ / "link");
    set_mtime(file, 86400, 999999);
    EXPECT_EQ(metadata(root_ / "link"), (FileMetadata{86400000, 1234}));
    // Set after the link was created in this folder, which would have changed the time again.
    set_mtime(root_, 3, 2000000);
    EXPECT_EQ(metadata(root_)->mtime_ms, 3002u);

    fs::create_symlink(root_ / "gone", root_ / "dangling");
    for (const fs::path& missing : {root_ / "nothing", root_ / "dangling", file / "below"}) {
        const auto read = metadata(missing);
        ASSERT_FALSE(read.has_value()) << missing;
        EXPECT_EQ(read.error(), missing == file / "below" ? "Not a directory" : "No such file or directory");
    }
}

TEST(FileMetadataJson, MtimeComesFirst) {
    EXPECT_EQ(daw::core::json::to_compact_json(FileMetadata{1700000000987, 0}), R"({"mtimeMs":1700000000987,"size":0})");
}

} // namespace
} // namespace korvanel::library
