// Signatures of bundles on disk: the library the loader opens, or the path
// itself; a replaced library changes the signature of an unchanged folder.

#include "korvanel/plugin_catalog/bundle_signature.hpp"

#include "catalog_fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvanel::plugin_catalog {
namespace {

namespace fs = std::filesystem;
using testing::bundle_library;
using testing::copy_bundle;
using testing::TempFolder;
using testing::write_text;

// Access and modification time get the same value. A failed assertion here leaves only this
// helper: the failure is recorded, but the calling test runs on.
void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

TEST(BundleSignature, SignsTheLibraryTheLoaderOpensElseThePathItself) {
    const TempFolder folder;
    const fs::path gain = copy_bundle("Gain", folder.path());
    // The nanoseconds show that parts below a millisecond are cut off, not rounded: 250,999,999 ns
    // counts as 250 ms, so the signature holds 1769860800250.
    set_mtime(bundle_library(gain), 1769860800, 250'999'999);
    const fs::path renamed = copy_bundle("Renamed", folder.path());
    // This library is not named after its folder, so it can only be found as the first regular
    // file beside which no matching name exists.
    const fs::path renamed_library = renamed / "Contents" / "x86_64-linux" / "renamed-binary.so";
    set_mtime(renamed_library, 1000, 0);
    const fs::path empty_bundle = folder / "Empty.vst3";
    fs::create_directories(empty_bundle / "Contents" / "x86_64-linux");
    // Set after the subfolders are made, because creating an entry in a folder renews that
    // folder's time. 2000 s and 5,000,000 ns give 2000005 ms.
    set_mtime(empty_bundle, 2000, 5'000'000);
    const fs::path single_file = folder / "Single.vst3";
    write_text(single_file, "twelve bytes");
    set_mtime(single_file, 3000, 0);
    const fs::path link = folder / "Link.vst3";
    fs::create_symlink(gain, link);

    struct Case {
        const char* what;
        fs::path bundle;
        std::optional<BundleSignature> signature;
    };
    // Library and folder sizes are read at run time, so rebuilding the test bundles does not break
    // the expected values.
    const auto size_of = [](const fs::path& path) { return static_cast<std::uint64_t>(fs::file_size(path)); };
    const Case cases[] = {
        {"the named library", gain, BundleSignature{1769860800250, size_of(bundle_library(gain))}},
        {"the trailing slash names the same bundle", gain.string() + "/",
         BundleSignature{1769860800250, size_of(bundle_library(gain))}},
        {"a link to the bundle", link, BundleSignature{1769860800250, size_of(bundle_library(gain))}},
        {"the first regular file", renamed, BundleSignature{1000000, size_of(renamed_library)}},
        {"a folder without a library", empty_bundle,
         BundleSignature{2000005, static_cast<std::uint64_t>(stat_of(empty_bundle).st_size)}},
        {"a single-file bundle", single_file, BundleSignature{3000000, 12}},
        {"nothing there", folder / "Missing.vst3", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(bundle_signature(c.bundle), c.signature) << c.what;
}

TEST(BundleSignature, AReplacedLibraryChangesItWhileTheFolderStaysAsItWas) {
    const TempFolder folder;
    const fs::path gain = copy_bundle("Gain", folder.path());
    const fs::path library = bundle_library(gain);
    set_mtime(library, 5000, 0);
    const auto before = bundle_signature(gain);
    const auto folder_before = stat_of(gain).st_mtim;

    // Same size, new time: what an update in place looks like.
    const std::string bytes = *testing::read_text(library);
    write_text(library, bytes);
    set_mtime(library, 6000, 0);
    // Checks the premise of the test: the bundle folder's own time did not move, so a signature
    // taken from the folder could not tell the two libraries apart.
    EXPECT_EQ(stat_of(gain).st_mtim.tv_sec, folder_before.tv_sec);
    EXPECT_EQ(stat_of(gain).st_mtim.tv_nsec, folder_before.tv_nsec);
    const auto after = bundle_signature(gain);
    // Both signatures are dereferenced below, so the test has to end here if either is empty.
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->size_bytes, before->size_bytes);
    EXPECT_EQ(after->mtime_ms, 6000000u);
}

TEST(BundleSignature, TimesBeforeTheEpochCountAsZero) {
    const TempFolder folder;
    const fs::path single = folder / "Old.vst3";
    write_text(single, "x");
    set_mtime(single, -86400, 500'000'000);
    // Reads the time back, because a file system may store a negative time as something else, and
    // then the case below would test nothing.
    if (stat_of(single).st_mtim.tv_sec >= 0) GTEST_SKIP() << "this file system keeps no time before 1970";
    // The stored time is -86,399,500 ms. It is reported as 0, and the size of one byte is still
    // given.
    EXPECT_EQ(bundle_signature(single), (BundleSignature{0, 1}));
}

} // namespace
} // namespace korvanel::plugin_catalog
