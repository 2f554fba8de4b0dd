/*
 * Builds small folder trees in a temporary directory, runs the VST3 bundle search over them and
 * compares the paths it appends to a caller's vector. The trees cover which names count as
 * bundles, which folders are not entered, how symbolic links are followed and what happens to
 * unreadable or missing folders. Results are made relative to the tree's root and compared without
 * regard to order, since directory iteration promises none; only the order of separate calls is
 * relied on.
 */
#include "daw/plugin_vst3/bundle_discovery.hpp"

#include "test_bundles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using daw::plugin_vst3::collect_vst3_bundles;
using daw::plugin_vst3::testing::TempDir;
using daw::plugin_vst3::testing::write_file;
using ::testing::UnorderedElementsAreArray;

namespace fs = std::filesystem;

// Works on the path text alone and resolves no links, so a bundle reached through Alias stays
// "Alias/A.vst3" and can be told from the same bundle under Plugins.
std::vector<std::string> relative_to(const fs::path& base, const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths) result.push_back(path.lexically_relative(base).string());
    return result;
}

TEST(BundleDiscovery, ListsBundlesByNameWithoutEnteringThemOrExcludedFolders) {
    TempDir dir;
    const fs::path root = dir / "root";
    // B.vst3 lies inside another bundle and must be missing from the result, because a bundle is
    // listed and not searched.
    fs::create_directories(root / "Plugins" / "A.vst3" / "Contents" / "B.vst3");
    fs::create_directories(root / "Vendor.bundle" / "Inside.vst3");
    fs::create_directories(root / "Tool.app" / "Inside.vst3");
    fs::create_directories(root / "Kit.framework" / "Inside.vst3");
    fs::create_directories(root / "Deep" / "er" / "C.vst3");
    fs::create_directories(root / "Vendor.Bundle" / "Cased.vst3"); // the exclusion is case-sensitive too
    write_file(root / "X.vst3", "a plain file is a bundle");
    write_file(root / "X.VST3", "not a bundle");
    write_file(root / ".vst3", "the bare suffix counts");
    write_file(root / "readme.txt", "ignored");
    // Names that are not UTF-8 are never bundles and never excluded.
    fs::create_directories(root / "Bad\xff.bundle" / "D.vst3");
    // Although it ends in .vst3, this folder is treated as an ordinary one: it is walked, and
    // E.vst3 inside it is what gets listed.
    fs::create_directories(root / "Bad\xff.vst3" / "E.vst3");

    std::vector<fs::path> bundles;
    collect_vst3_bundles(root, bundles);
    EXPECT_THAT(relative_to(root, bundles),
                UnorderedElementsAreArray({"Plugins/A.vst3", "Deep/er/C.vst3", "Vendor.Bundle/Cased.vst3", "X.vst3",
                                           ".vst3", "Bad\xff.bundle/D.vst3", "Bad\xff.vst3/E.vst3"}));
}

// The stop depends on the folders of the current path and not on all folders seen so far. A set of
// visited folders would also end the loops, but would lose one of the two routes to A.vst3.
TEST(BundleDiscovery, FollowsLinksListsTwiceWhatIsReachedTwiceAndStopsAtALinkToAParent) {
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "Plugins" / "A.vst3");
    fs::create_directory_symlink(root / "Plugins", root / "Alias");
    fs::create_directory_symlink(root, root / "Plugins" / "back-to-root");
    fs::create_directory_symlink(root / "Plugins", root / "Plugins" / "self");

    std::vector<fs::path> bundles;
    collect_vst3_bundles(root, bundles);
    // Through Alias the walk sees Plugins again; its links to root and to
    // Plugins itself lead back onto the current path and are not followed.
    EXPECT_THAT(relative_to(root, bundles), UnorderedElementsAreArray({"Plugins/A.vst3", "Alias/A.vst3"}));
}

TEST(BundleDiscovery, SkipsWhatCannotBeReadAndAppendsAcrossRoots) {
    TempDir dir;
    fs::create_directories(dir / "one" / "A.vst3");
    fs::create_directories(dir / "two" / "B.vst3");
    fs::create_directories(dir / "two" / "locked" / "Hidden.vst3");
    fs::permissions(dir / "two" / "locked", fs::perms::none);

    std::vector<fs::path> bundles;
    // A root that does not exist adds nothing and raises no error.
    collect_vst3_bundles(dir / "missing", bundles);
    EXPECT_TRUE(bundles.empty());
    collect_vst3_bundles(dir / "one", bundles);
    collect_vst3_bundles(dir / "two", bundles);
    collect_vst3_bundles(dir / "one", bundles);
    // Permissions are restored before any assertion can leave the test, so that the temporary
    // folder's contents can be reached again for removal.
    fs::permissions(dir / "two" / "locked", fs::perms::owner_all);

    std::vector<std::string> found = relative_to(dir.path(), bundles);
    // At least three entries are needed before the first and last are cut off below; with an empty
    // result the iterator range would be invalid.
    ASSERT_GE(found.size(), 3u);
    EXPECT_EQ(found.front(), "one/A.vst3");
    EXPECT_EQ(found.back(), "one/A.vst3");
    // "one" was searched first and last, so its bundle sits at both ends and is listed twice:
    // calls append without clearing or merging. What remains comes from "two".
    std::vector<std::string> middle(found.begin() + 1, found.end() - 1);
    if (::geteuid() == 0) { // root reads the locked folder anyway
        EXPECT_THAT(middle, UnorderedElementsAreArray({"two/B.vst3", "two/locked/Hidden.vst3"}));
    } else {
        EXPECT_THAT(middle, UnorderedElementsAreArray({"two/B.vst3"}));
    }
}

} // namespace
