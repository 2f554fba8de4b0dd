// The folder scan against real probe children (this test program started
// with the probe switch) on private copies of the test bundles: which
// bundles are probed, reused, skipped or failed, what the new cache and the
// available list hold, the pedal around each probe, and cancelled scans.

#include "korvanel/plugin_catalog/scan_with_cache.hpp"

#include "korvanel/plugin_catalog/bundle_signature.hpp"

#include "catalog_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvanel::plugin_catalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using daw::plugin_api::PluginInfo;
using testing::copy_bundle;
using testing::CountedProbes;
using testing::ScopedEnvironment;
using testing::TempFolder;

// Ten minutes, far beyond the 6 s deadline used below, so a probe of BlockInit under this value
// ends only when the deadline or a cancel cuts it.
const std::string kHangingInitializeMs = "600000"; // DAW_VST3_TEST_BLOCK_MS of a hanging initialize

// Keeps file names only, in entry order, because the folder above them has a random name on each
// run.
std::vector<std::string> entry_paths(const PluginCacheFile& file) {
    std::vector<std::string> out;
    for (const auto& entry : file.entries) out.push_back(fs::path(entry.path).filename().string());
    return out;
}

// Bundles in folders of their own, so the scan meets them in this order.
class FolderScan : public ::testing::Test {
protected:
    // The folder number is the current length of `dirs_`, so the first bundle lands in dir0 and
    // the next in dir1. Names stay unique only while `dirs_` grows and is never trimmed.
    fs::path add_bundle(const std::string& name) {
        const fs::path dir = folder_ / ("dir" + std::to_string(dirs_.size()));
        dirs_.push_back(dir);
        return copy_bundle(name, dir);
    }

    // Each call hands out a fresh copy of the probe settings, but the copies share one counter
    // through `on_spawned`. A test that puts its own `on_spawned` in place switches the counting
    // off for that scan, so `probed()` says nothing about it.
    ScanOptions options() {
        ScanOptions options;
        options.on_progress = [this](const ScanProgress& progress) { progress_.push_back(progress); };
        options.probe = probes_.settings;
        options.pedal = DeadMansPedal(folder_ / "data" / std::string(DeadMansPedal::kFileName));
        return options;
    }

    // Clears the progress and takes the counter's value as a baseline before scanning, so
    // `progress_` and `probed()` describe the latest scan alone. Check both before scanning again.
    ScanWithCacheResult scan(const PluginCacheFile& previous, const ScanOptions& given) {
        progress_.clear();
        started_before_ = probes_.count();
        return scan_with_cache(dirs_, previous, given);
    }
    ScanWithCacheResult scan(const PluginCacheFile& previous = {}) { return scan(previous, options()); }

    [[nodiscard]] int probed() const { return probes_.count() - started_before_; }
    [[nodiscard]] fs::path pedal_file() const { return folder_ / "data" / std::string(DeadMansPedal::kFileName); }

    TempFolder folder_;
    // Scan order: expected progress and entries below are written in the order in which folders
    // were added.
    std::vector<fs::path> dirs_;
    std::vector<ScanProgress> progress_;
    CountedProbes probes_;
    int started_before_ = 0;
};

TEST_F(FolderScan, ProbesNewBundlesReusesUnchangedOnesAndProbesAChangedLibraryAgain) {
    const fs::path gain = add_bundle("Gain");
    const fs::path plain = add_bundle("Plain");
    const auto first = scan();
    EXPECT_EQ(probed(), 2);
    EXPECT_FALSE(first.cancelled);
    EXPECT_TRUE(first.failed_items.empty());
    // A bundle is reported when its turn comes, with the number already done: 0 of 2, then 1 of 2.
    // The closing report has an empty path and done equal to the total.
    EXPECT_EQ(progress_, (std::vector<ScanProgress>{{gain.string(), 0, 2}, {plain.string(), 1, 2}, {"", 2, 2}}));
    ASSERT_EQ(first.cache_file.entries.size(), 2u);
    const auto signature = bundle_signature(gain);
    const PluginCacheBundleEntry& entry = first.cache_file.entries[0];
    EXPECT_EQ(entry.path, gain.string());
    EXPECT_EQ((BundleSignature{entry.mtime_ms, entry.size_bytes}), signature);
    EXPECT_EQ(entry.error, std::nullopt);
    EXPECT_EQ(first.plugins, first.cache_file.flatten_plugins());
    EXPECT_FALSE(first.plugins.empty());
    EXPECT_TRUE(first.cache_file.scanned_at_iso.ends_with("+00:00")) << first.cache_file.scanned_at_iso;
    EXPECT_FALSE(fs::exists(pedal_file()));

    const auto second = scan(first.cache_file);
    EXPECT_EQ(probed(), 0);
    EXPECT_EQ(second.cache_file.entries, first.cache_file.entries);
    EXPECT_EQ(second.plugins, first.plugins);
    // Reused bundles are reported too: two bundles and the closing report, though no child was
    // started.
    EXPECT_EQ(progress_.size(), 3u);

    // A library rewritten with the same size and a new time is probed again.
    const fs::path library = testing::bundle_library(gain);
    // The argument is read in full before `write_text` truncates the file, so the library gets its
    // own bytes back and its size stays the same.
    testing::write_text(library, *testing::read_text(library));
    // Setting the time explicitly avoids relying on the clock having moved on since the copy. The
    // division drops the milliseconds: 5,678 ms becomes 5 s, plus 10 is 15 s, and the entry must
    // then hold 15,000 ms.
    const auto later_seconds = static_cast<time_t>(signature->mtime_ms / 1000 + 10);
    // `utimensat` takes the access time first and the modification time second; both get the same
    // value.
    const struct timespec later[2] = {{later_seconds, 0}, {later_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, library.c_str(), later, 0), 0);
    const auto third = scan(second.cache_file);
    EXPECT_EQ(probed(), 1);
    EXPECT_EQ(third.cache_file.entries[0].mtime_ms, (signature->mtime_ms / 1000 + 10) * 1000);
    EXPECT_EQ(third.cache_file.entries[1], second.cache_file.entries[1]);

    ScanOptions everything = options();
    // Neither signature has changed since the third scan, so two probes here can only come from
    // this flag.
    everything.rescan_all = true;
    (void)scan(third.cache_file, everything);
    EXPECT_EQ(probed(), 2);
}

TEST_F(FolderScan, SkipForceRescanPedalAndStoredErrorsDecideWhatIsProbed) {
    const fs::path gain = add_bundle("Gain");
    const std::string path = gain.string();
    const auto fresh = scan();
    ASSERT_EQ(fresh.cache_file.entries.size(), 1u);
    const PluginCacheBundleEntry good = fresh.cache_file.entries[0];
    // Keeps the signature of the good entry, so the bundle counts as unchanged and only the stored
    // error sets the two apart.
    PluginCacheBundleEntry failed = good;
    failed.plugins.clear();
    failed.error = "stored failure";
    PluginCacheBundleEntry stale = good;
    stale.mtime_ms -= 1; // the library changed since, its size did not

    // What the new cache must hold for the bundle: a fresh entry equal to `good`, the previous
    // entry as it was, an entry without plug-ins carrying the auto-skip reason, or no entry.
    enum class Outcome { probed, copied, auto_skipped, none };
    struct Case {
        const char* what;
        std::optional<PluginCacheBundleEntry> previous;
        std::vector<std::string> skip;
        std::vector<std::string> force;
        bool rescan_all;
        bool in_pedal;
        Outcome entry;
        std::optional<std::string> failure; // the failed item's reason
        bool listed;                        // its plug-ins in the available list
    };
    const std::string auto_skipped(kAutoSkipped);
    // The rows fix the precedence. A skip wins over force and over rescan all; force wins over the
    // pedal and a stored error. A skipped bundle keeps its entry, and a stored error is then
    // reported instead of the user's skip. Forced paths are compared as text, so a trailing slash
    // is enough to miss.
    const Case cases[] = {
        {"unchanged", good, {}, {}, false, false, Outcome::copied, std::nullopt, true},
        {"skipped and forced", good, {path}, {path}, false, false, Outcome::copied, "skipped by user", false},
        {"skipped with a stored error", failed, {path}, {}, false, false, Outcome::copied, "stored failure", false},
        {"skipped without an entry", std::nullopt, {path}, {}, true, false, Outcome::none, "skipped by user", false},
        {"left in the pedal", good, {}, {}, false, true, Outcome::auto_skipped, auto_skipped, false},
        {"left in the pedal and forced", good, {}, {path}, false, true, Outcome::probed, std::nullopt, true},
        {"unchanged with a stored error", failed, {}, {}, false, false, Outcome::copied, "stored failure", false},
        {"stored error and rescan all", failed, {}, {}, true, false, Outcome::probed, std::nullopt, true},
        {"stored error and forced", failed, {}, {path}, false, false, Outcome::probed, std::nullopt, true},
        {"forced with another spelling", failed, {}, {path + "/"}, false, false, Outcome::copied, "stored failure",
         false},
        {"a changed time with an equal size", stale, {}, {}, false, false, Outcome::probed, std::nullopt, true},
    };
    // All rows share one bundle and one pedal path, so a row relies on the one before it having
    // left no pedal file behind.
    for (const Case& c : cases) {
        PluginCacheFile previous;
        if (c.previous) previous.entries.push_back(*c.previous);
        // The line break at the end must not keep the scan from recognising the path.
        if (c.in_pedal) testing::write_text(pedal_file(), path + "\n");
        ScanOptions given = options();
        given.skip_paths = c.skip;
        given.force_rescan_paths = c.force;
        given.rescan_all = c.rescan_all;
        const auto result = scan(previous, given);

        EXPECT_EQ(probed(), c.entry == Outcome::probed ? 1 : 0) << c.what;
        std::vector<PluginCacheBundleEntry> expected_entries;
        if (c.entry == Outcome::probed) expected_entries.push_back(good);
        // Dereferenced without a check: a row that expects `copied` has to supply a previous
        // entry.
        if (c.entry == Outcome::copied) expected_entries.push_back(*c.previous);
        if (c.entry == Outcome::auto_skipped) {
            // The signature is the bundle's current one, which equals that of `good` because no
            // row touches the library.
            expected_entries.push_back({path, good.mtime_ms, good.size_bytes, {}, auto_skipped});
        }
        EXPECT_EQ(result.cache_file.entries, expected_entries) << c.what;
        std::vector<ScanFailedItem> expected_failures;
        if (c.failure) expected_failures.push_back({gain, *c.failure});
        EXPECT_EQ(result.failed_items, expected_failures) << c.what;
        EXPECT_EQ(result.plugins, c.listed ? good.plugins : std::vector<PluginInfo>{}) << c.what;
        EXPECT_FALSE(fs::exists(pedal_file())) << c.what << ": the pedal is read once and cleared";
    }
}

TEST_F(FolderScan, ThePedalNamesTheBundleWhileItsProbeRuns) {
    const fs::path gain = add_bundle("Gain");
    // A path outside the scanned folders must neither hold up the scan nor survive it; the probe
    // of Gain replaces it.
    testing::write_text(pedal_file(), "/elsewhere/Stale.vst3");
    std::optional<std::string> during;
    ScanOptions given = options();
    // Reads the pedal from inside the scan, once the child has started. If no probe started,
    // `during` would stay empty and the comparison below would fail.
    given.probe.on_spawned = [&](pid_t) { during = testing::read_text(pedal_file()); };
    (void)scan({}, given);
    EXPECT_EQ(during, gain.string());
    EXPECT_FALSE(fs::exists(pedal_file()));
}

TEST_F(FolderScan, FailuresBecomeEntriesThatTheNextScanReportsWithoutProbing) {
    // Set before the scan because children inherit the environment when they are started.
    const ScopedEnvironment hang({{"DAW_VST3_TEST_BLOCK_MS", kHangingInitializeMs}});
    const fs::path crash = add_bundle("Crash");
    const fs::path hanging = add_bundle("BlockInit");
    const fs::path missing_library = folder_ / "dir-dangling" / "Dangling.vst3";
    fs::create_directories(missing_library.parent_path());
    // The link can be found by its name, but its target does not exist, so reading its metadata
    // fails before any probe.
    fs::create_symlink(folder_ / "nowhere", missing_library);
    dirs_.push_back(missing_library.parent_path());

    ScanOptions given = options();
    // Long enough for a sanitized child to start and crash on a loaded machine;
    // only the hanging bundle may reach it.
    given.probe.deadline = 6s;
    const auto first = scan({}, given);
    // Two children for Crash, one for BlockInit and none for the dangling link.
    EXPECT_EQ(probed(), 3) << "the crash retried once, the hang ended by the deadline";
    ASSERT_EQ(first.failed_items.size(), 3u);
    EXPECT_TRUE(first.failed_items[0].reason.starts_with("[plugin-scan-probe:process-exit] probe exited with signal"))
        << first.failed_items[0].reason;
    EXPECT_TRUE(first.failed_items[1].reason.starts_with("[plugin-scan-probe:timeout] probe exceeded"))
        << first.failed_items[1].reason;
    EXPECT_EQ(first.failed_items[2], (ScanFailedItem{missing_library, "metadata unavailable"}));
    // The dangling link gets no entry, having no signature to store.
    EXPECT_EQ(entry_paths(first.cache_file), (std::vector<std::string>{"Crash.vst3", "BlockInit.vst3"}));
    for (const auto& entry : first.cache_file.entries) {
        EXPECT_TRUE(entry.plugins.empty());
        EXPECT_TRUE(entry.error.has_value());
    }
    EXPECT_FALSE(first.cancelled);

    const auto second = scan(first.cache_file, given);
    EXPECT_EQ(probed(), 0);
    // The first two failures now come from the stored errors; the third has no entry and is found
    // afresh with the same reason.
    EXPECT_EQ(second.failed_items, first.failed_items);
    EXPECT_EQ(second.cache_file.entries, first.cache_file.entries);
}

TEST_F(FolderScan, EachBundleIsHandledOnceHoweverOftenItsFolderIsNamed) {
    const fs::path gain = add_bundle("Gain");
    // The same folder spelled with a trailing slash, then its parent, under which the bundle lies
    // as well.
    dirs_.push_back(dirs_[0].string() + "/");
    dirs_.push_back(folder_.path());
    const auto result = scan();
    EXPECT_EQ(probed(), 1);
    EXPECT_EQ(result.cache_file.entries.size(), 1u);
    EXPECT_EQ(progress_.size(), 2u);
    EXPECT_EQ(progress_.back(), (ScanProgress{"", 1, 1}));
}

TEST_F(FolderScan, NoBundlesGiveOnlyTheClosingProgressAndEntriesOfVanishedBundlesGo) {
    fs::create_directories(folder_ / "empty");
    dirs_.push_back(folder_ / "empty");
    PluginCacheFile previous;
    // A time long past, so the new stamp differs however quickly the test runs.
    previous.scanned_at_iso = "2020-01-01T00:00:00+00:00";
    previous.entries.push_back({"/gone/Old.vst3", 1, 1, {}, std::nullopt});
    const auto result = scan(previous);
    EXPECT_EQ(progress_, (std::vector<ScanProgress>{{"", 0, 0}}));
    EXPECT_TRUE(result.cache_file.entries.empty());
    EXPECT_NE(result.cache_file.scanned_at_iso, previous.scanned_at_iso);
    EXPECT_EQ(result.cache_file.version, kPluginCacheVersion);
}

TEST_F(FolderScan, ACancelledScanKeepsThePreviousEntriesOfTheBundlesItDidNotFinish) {
    const fs::path gain = add_bundle("Gain");
    const fs::path hanging = add_bundle("BlockInit");
    const fs::path plain = add_bundle("Plain");
    const auto fresh = scan(); // BlockInit waits its default second here
    const ScopedEnvironment hang({{"DAW_VST3_TEST_BLOCK_MS", kHangingInitializeMs}});
    PluginCacheFile previous;
    previous.scanned_at_iso = "2020-01-01T00:00:00+00:00";
    // The made-up signatures, 1/1 here and 2/2 for Plain, tell a kept entry from one made by a new
    // probe.
    const PluginCacheBundleEntry hanging_before{hanging.string(), 1, 1, {fresh.plugins.front()}, std::nullopt};
    const PluginCacheBundleEntry plain_before{plain.string(), 2, 2, {fresh.plugins.back()}, std::nullopt};
    const PluginCacheBundleEntry skipped_before{"/other/Skipped.vst3", 3, 3, {}, std::nullopt};
    // Deliberately not in scan order: the result below must follow the folders, and drop the entry
    // whose bundle was not found.
    previous.entries = {skipped_before, plain_before, hanging_before};

    // Cancelled while the second bundle's probe runs.
    std::atomic<bool> cancel{false};
    ScanOptions given = options();
    given.rescan_all = true;
    given.cancel = &cancel;
    // The first child belongs to Gain, which finishes; the second is BlockInit's, which hangs
    // until the cancel cuts it.
    given.probe.on_spawned = [&, count = 0](pid_t) mutable {
        if (++count == 2) cancel.store(true);
    };
    const auto cancelled = scan(previous, given);
    EXPECT_TRUE(cancelled.cancelled);
    // No closing report after a cancel, and Plain is never announced.
    EXPECT_EQ(progress_, (std::vector<ScanProgress>{{gain.string(), 0, 3}, {hanging.string(), 1, 3}}));
    EXPECT_TRUE(cancelled.failed_items.empty());
    ASSERT_EQ(cancelled.cache_file.entries.size(), 3u);
    EXPECT_EQ(cancelled.cache_file.entries[0].path, gain.string());
    EXPECT_EQ(cancelled.cache_file.entries[1], hanging_before);
    EXPECT_EQ(cancelled.cache_file.entries[2], plain_before);
    // A cancelled scan keeps the old stamp, though it already holds a new entry for Gain.
    EXPECT_EQ(cancelled.cache_file.scanned_at_iso, previous.scanned_at_iso);
    // The 2 stands for the single plug-in in each of the two kept entries.
    EXPECT_EQ(cancelled.plugins.size(), cancelled.cache_file.entries[0].plugins.size() + 2);
    EXPECT_FALSE(fs::exists(pedal_file()));

    // Cancelled before the first bundle: nothing probed or reported, the
    // previous entries kept, the skipped one's plug-ins left out of the list.
    const auto before_start = [&] {
        // `cancel` is still set from the scan above, so this one stops before its first bundle.
        ScanOptions early = options();
        early.cancel = &cancel;
        early.skip_paths = {plain.string()};
        return scan(previous, early);
    }();
    EXPECT_EQ(probed(), 0);
    EXPECT_TRUE(before_start.cancelled);
    EXPECT_TRUE(progress_.empty());
    // Gain had no previous entry and so has none here; Plain keeps its entry although it is
    // skipped.
    EXPECT_EQ(before_start.cache_file.entries, (std::vector<PluginCacheBundleEntry>{hanging_before, plain_before}));
    EXPECT_EQ(before_start.plugins, hanging_before.plugins);
    EXPECT_EQ(before_start.cache_file.scanned_at_iso, previous.scanned_at_iso);
}

// A quit, unlike a cancel, cuts the probe as a crash would: the bundle stays
// named in the pedal and the next scan skips it rather than wait for it again.
TEST_F(FolderScan, AProbeCutByTheApplicationStoppingStaysInThePedal) {
    const fs::path hanging = add_bundle("BlockInit");
    const ScopedEnvironment hang({{"DAW_VST3_TEST_BLOCK_MS", kHangingInitializeMs}});
    // The order matters: the stopping round leaves the pedal file behind, and a round after it
    // would skip the bundle instead of probing it.
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "stopping" : "cancelled");
        std::atomic<bool> cancel{false};
        const std::atomic<bool> stop{stopping};
        ScanOptions given = options();
        given.cancel = &cancel;
        given.stopping = &stop;
        // Both rounds cancel at the same moment, once the child runs, so the pedal's fate depends
        // on `stopping` alone.
        given.probe.on_spawned = [&](pid_t) { cancel.store(true); };
        EXPECT_TRUE(scan({}, given).cancelled);
        EXPECT_EQ(fs::exists(pedal_file()), stopping);
    }
    EXPECT_EQ(testing::read_text(pedal_file()), hanging.string());
    // The hanging time is still in force, so a probe started here would block; the skip has to
    // come from the pedal.
    const auto next = scan();
    ASSERT_EQ(next.failed_items.size(), 1u);
    EXPECT_EQ(next.failed_items[0].reason, kAutoSkipped);
    EXPECT_EQ(probed(), 0) << "the next scan waits for it no more";
}

TEST(ScanSingleBundle, AnswersTheClassesOrTheProbeFailureAsAnIoError) {
    const auto gain = scan_single_bundle(testing::test_bundle("Gain"));
    ASSERT_TRUE(gain.has_value()) << gain.error().display();
    EXPECT_FALSE(gain->empty());
    // The path does not exist, yet the answer is an error value in the probe's own wording behind
    // the audio error's prefix.
    const auto missing = scan_single_bundle("/nowhere/Missing.vst3");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), daw::audio_api::AudioErrorKind::IoError);
    EXPECT_TRUE(missing.error().display().starts_with("audio io error: [plugin-scan-probe:scan-error] "))
        << missing.error().display();
}

} // namespace
} // namespace korvanel::plugin_catalog
