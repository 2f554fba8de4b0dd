/*
 * Scans temporary folders of real test bundles and checks both the plug-in infos that come back
 * and the progress calls made on the way. Bundles are copied or linked into place, then
 * Vst3Host::scan runs over the folders with a callback that records its arguments. Progress is
 * compared in order, with collect_vst3_bundles giving the expected sequence, while the infos are
 * compared without regard to order.
 */
#include "daw/plugin_vst3/bundle_discovery.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include "test_bundles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using daw::plugin_vst3::testing::copy_bundle;
using daw::plugin_vst3::testing::PluginLog;
using daw::plugin_vst3::testing::TempDir;
using daw::plugin_vst3::testing::test_bundle;

namespace fs = std::filesystem;

struct Report {
    std::string path;
    std::size_t total;
    std::size_t finished;
    friend bool operator==(const Report&, const Report&) = default;
};

TEST(Vst3HostScan, ReportsProgressBeforeEachBundleAndOnceAtTheEnd) {
    PluginLog log;
    TempDir dir;
    fs::create_directories(dir / "one");
    copy_bundle("Plain", dir / "one", "First");
    // An empty directory with the bundle suffix still counts as a bundle in the progress total,
    // though it yields no info.
    fs::create_directories(dir / "one" / "Broken.vst3");
    fs::create_directories(dir / "two");
    // A linked bundle must be found just like the copied one.
    fs::create_directory_symlink(test_bundle("Gain"), dir / "two" / "Gain.vst3");

    std::vector<Report> reports;
    const auto record = [&](std::string_view path, std::size_t total, std::size_t finished) {
        // The path arrives as a view, so it is copied into the report, which is read after the
        // scan has ended.
        reports.push_back({std::string(path), total, finished});
    };
    daw::plugin_vst3::Vst3Host host;
    // The folder that does not exist stands in the middle, so the scan must pass over it and still
    // reach the last root.
    const std::vector<fs::path> roots = {dir / "one", dir / "missing", dir / "two"};
    auto infos = host.scan(roots, record);
    ASSERT_TRUE(infos);

    std::vector<fs::path> bundles;
    // Walks the roots in the order given to the scan, so bundles[i] is the path expected in report
    // i.
    for (const char* root : {"one", "missing", "two"}) daw::plugin_vst3::collect_vst3_bundles(dir / root, bundles);
    ASSERT_EQ(bundles.size(), 3u);
    ASSERT_EQ(reports.size(), 4u);
    // The count excludes the bundle being announced: the three reports carry 0, 1 and 2 finished
    // of 3.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(reports[i], (Report{bundles[i].string(), 3, i}));
    EXPECT_EQ(reports[3], (Report{"", 3, 3}));

    // The broken bundle is left out without a word.
    std::vector<std::string> names;
    for (const auto& info : *infos) names.push_back(info.name);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("DTP Plain", "DTP Gain"));

    reports.clear();
    // Without roots the closing report still comes, with 0 of 0, so a caller can rely on it to end
    // its progress display.
    auto nothing = host.scan({}, record);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    EXPECT_EQ(reports, (std::vector<Report>{{"", 0, 0}}));
}

TEST(Vst3HostScan, FindsTheAraCapableEffectsOfTheAraBundles) {
    TempDir dir;
    for (const char* name : {"Ara", "AraEntry1", "Plain"}) {
        fs::create_directory_symlink(test_bundle(name), dir / (std::string(name) + ".vst3"));
    }
    const std::vector<fs::path> roots{dir.path()};
    auto infos = daw::plugin_vst3::Vst3Host().scan(roots, [](std::string_view, std::size_t, std::size_t) {});
    ASSERT_TRUE(infos);
    std::vector<std::pair<std::string, bool>> found;
    for (const auto& info : *infos) {
        // The link's stem tells which bundle an info came from. The match below also fixes the
        // number of infos at one per bundle.
        found.emplace_back(fs::path(info.identifier.path).stem().string(), info.capabilities.ara);
    }
    EXPECT_THAT(found, ::testing::UnorderedElementsAre(std::pair<std::string, bool>{"Ara", true},
                                                       std::pair<std::string, bool>{"AraEntry1", true},
                                                       std::pair<std::string, bool>{"Plain", false}));
}

} // namespace
