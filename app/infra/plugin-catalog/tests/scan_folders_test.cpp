// Which folders a scan searches, and that a bundle reached twice is listed once.

#include "korvanel/plugin_catalog/scan_folders.hpp"

#include "catalog_fixtures.hpp"

#include <gtest/gtest.h>

namespace korvanel::plugin_catalog {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(ScanFolders, HomeSystemVariableThenExtraFoldersEachOnce) {
    // The sources are passed in, so these cases do not depend on the machine's environment.
    const ScanFolderSources standard{"/home/u", std::nullopt, {"/usr/lib/vst3", "/usr/local/lib/vst3"}};
    struct Case {
        const char* what;
        ScanFolderSources sources;
        std::vector<std::string> extra;
        Paths dirs;
    };
    // A folder equal to an earlier one is dropped and the first spelling stays: "/e//dir" is kept,
    // then "/e/./dir" and "/e/dir" add nothing. Doubled slashes, a dot in the middle and a final
    // slash make no difference, but a leading dot does, so "rel" and "./rel" both remain. The
    // value "/x::/y:" splits into four pieces, two of them empty and skipped.
    const Case cases[] = {
        {"the standard folders", standard, {}, {"/home/u/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3"}},
        {"no HOME", {std::nullopt, std::nullopt, {"/usr/lib/vst3"}}, {}, {"/usr/lib/vst3"}},
        {"the variable's non-empty pieces in order",
         {"/home/u", "/x::/y:", {}}, {}, {"/home/u/.vst3", "/x", "/y"}},
        {"the variable naming the home folder",
         {"/home/u", "/home/u/.vst3/", {}}, {}, {"/home/u/.vst3"}},
        {"extra folders after the variable", {std::nullopt, "/x", {}}, {"/e1", "/e2"}, {"/x", "/e1", "/e2"}},
        {"one extra folder with and without a slash", {std::nullopt, std::nullopt, {}}, {"/e/dir", "/e/dir/"},
         {"/e/dir"}},
        {"a doubled slash and a dot", {std::nullopt, std::nullopt, {}}, {"/e//dir", "/e/./dir", "/e/dir"},
         {"/e//dir"}},
        {"an extra folder equal to a system folder", standard, {"/usr/lib/vst3/"},
         {"/home/u/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3"}},
        {"relative folders", {std::nullopt, "rel:./rel", {}}, {"rel/"}, {"rel", "./rel"}},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_scan_dirs(c.extra, c.sources), c.dirs) << c.what;
}

TEST(ScanFolders, TheProcessEnvironmentGivesHomeAndTheVariable) {
    const testing::ScopedEnvironment environment({{"HOME", "/home/test"}, {"KORVANEL_VST3_DIR", "/a:/b"}});
    const ScanFolderSources sources = ScanFolderSources::from_process();
    EXPECT_EQ(sources.home, "/home/test");
    EXPECT_EQ(sources.vst3_dirs, "/a:/b");
    EXPECT_EQ(sources.system_folders, (Paths{"/usr/lib/vst3", "/usr/local/lib/vst3"}));
    // The byte FF never occurs in UTF-8, and a HOME holding it counts as not set.
    const testing::ScopedEnvironment invalid(std::vector<std::pair<std::string, std::string>>{{"HOME", "/home/\xFF"}});
    EXPECT_EQ(ScanFolderSources::from_process().home, std::nullopt);
}

TEST(ScanFolders, ABundleInNestedOrRepeatedFoldersIsListedOnce) {
    const testing::TempFolder folder;
    testing::write_text(folder / "top" / "A.vst3", "a");
    testing::write_text(folder / "top" / "inner" / "B.vst3", "b");
    const fs::path top = folder / "top";
    // A is reached through both spellings of the top folder, and B through the inner folder as
    // well. The missing folder adds nothing and does not make the call fail.
    const auto bundles = collect_scan_bundles({top, top / "inner", top.string() + "/", folder / "missing"});
    ASSERT_EQ(bundles.size(), 2u);
    // Compared as a set, so the test does not fix the order of the list.
    std::set<fs::path> names{bundles[0].filename(), bundles[1].filename()};
    EXPECT_EQ(names, (std::set<fs::path>{"A.vst3", "B.vst3"}));
}

} // namespace
} // namespace korvanel::plugin_catalog
