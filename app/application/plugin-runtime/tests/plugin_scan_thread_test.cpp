// The scan thread against real probe children of the built `korvanel`, with
// HOME and KORVANEL_VST3_DIR pointing at temporary folders of test bundles:
// the events of one scan in order, the saved cache, the replaced list, the
// released run, and a save that fails.

#include "korvanel/plugin_runtime/plugin_scan_thread.hpp"

#include "korvanel/plugin_catalog/plugin_cache.hpp"

#include "catalog_fixtures.hpp"
#include "recording_event_sink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvanel::plugin_runtime {
namespace {

namespace fs = std::filesystem;
namespace catalog = plugin_catalog;
using namespace std::chrono_literals;
using catalog::testing::copy_bundle;
using catalog::testing::ScopedEnvironment;
using catalog::testing::TempFolder;
using engine_event::PluginEvent;
using testing::RecordingEventSink;

// Holds what one scan needs and runs it on the test's own thread. The folder is declared first
// because the paths and the environment are built from it, and members are destroyed in reverse
// order, so it also goes last.
struct ScanThread : ::testing::Test {
    TempFolder folder;
    // Two folders in the variable, searched in this order.
    fs::path vst3 = folder / "vst3";
    fs::path vst3_second = folder / "vst3-second";
    ScopedEnvironment environment{{{"HOME", (folder / "home").string()},
                                   {"KORVANEL_VST3_DIR", vst3.string() + ":" + vst3_second.string()}}};
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    PluginScanState state;
    PluginCacheState cache;

    PluginCatalogContext context() const {
        PluginCatalogContext context{folder / "data", sink};
        // Plugins installed on the machine would otherwise change the counts and the order that
        // the tests compare.
        context.folders.system_folders.clear(); // only the test's folders
        context.probe.executable = KORVANEL_EXECUTABLE;
        return context;
    }
    fs::path cache_path() const { return folder / "data" / "plugin_cache.json"; }

    // Performs one whole scan and returns its events. It takes the run first, as the scan thread
    // expects, empties the sink so that events of an earlier scan do not mix in, and checks that
    // the run was released.
    std::vector<PluginEvent> run(const PluginScanRequest& request = {}) {
        EXPECT_TRUE(state.try_acquire_for_new_scan());
        (void)sink->take();
        run_scan_thread(context(), cache_path(), state, cache, request);
        EXPECT_FALSE(state.running());
        return sink->take();
    }
};

PluginEvent progress(std::uint32_t completed, std::uint32_t total, std::string path) {
    return PluginEvent::ScanProgress{{completed, total, std::move(path)}};
}

// Expects a non-empty list that ends with the completed event; std::get throws for another kind.
// The result refers into the list, so the list must outlive it.
const engine_event::PluginScanCompletedPayload& completed(const std::vector<PluginEvent>& events) {
    return std::get<PluginEvent::ScanCompleted>(events.back().value).payload;
}

TEST_F(ScanThread, ReportsOneScanInOrderSavesTheCacheAndReplacesTheList) {
    const fs::path gain = copy_bundle("Gain", vst3);
    const fs::path crash = copy_bundle("Crash", vst3_second);
    // The bundle folder under HOME is searched before the two from the variable, so this bundle is
    // reported first although it was copied last.
    const fs::path home_bundle = copy_bundle("Plain", folder / "home" / ".vst3");
    daw::plugin_api::PluginInfo before;
    before.name = "from before";
    cache.replace({before});

    const auto events = run();
    // One start, three progress events for the bundles, one closing progress, one failed item and
    // one completion.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0], PluginEvent(PluginEvent::ScanStarted{{3}}));
    // The count tells how many bundles are done before the named one, so it starts at 0. The
    // closing event has count equal to total and an empty path.
    EXPECT_EQ(events[1], progress(0, 3, home_bundle.string()));
    EXPECT_EQ(events[2], progress(1, 3, gain.string()));
    EXPECT_EQ(events[3], progress(2, 3, crash.string()));
    EXPECT_EQ(events[4], progress(3, 3, ""));
    // The failure is reported after the closing progress and not at the moment the bundle fails.
    const auto& failed = std::get<PluginEvent::ScanFailedItem>(events[5].value).payload;
    EXPECT_EQ(failed.path, crash.string());
    EXPECT_TRUE(failed.reason.starts_with("[plugin-scan-probe:process-exit] ")) << failed.reason;
    const auto& done = completed(events);
    EXPECT_EQ(done.failed_count, 1u);
    EXPECT_FALSE(done.cancelled);

    const catalog::PluginCacheFile saved = catalog::plugin_cache::load(cache_path());
    // The crashing bundle has an entry as well, which lets the next scan report it again without
    // probing it.
    ASSERT_EQ(saved.entries.size(), 3u);
    EXPECT_EQ(cache.copy(), saved.flatten_plugins()) << "the crashing bundle lists nothing";
    EXPECT_EQ(done.indexed_count, cache.copy().size());
    EXPECT_FALSE(saved.scanned_at_iso.empty());
    // The pending file must not outlive a scan that ran to its end.
    EXPECT_FALSE(fs::exists(folder / "data" / "plugin_scan_pending.txt"));

    // The next scan reuses every entry and reports the crash from the cache.
    const auto again = run();
    EXPECT_EQ(again.size(), 7u);
    EXPECT_EQ(again[5], events[5]);
    EXPECT_EQ(catalog::plugin_cache::load(cache_path()).entries, saved.entries);
}

TEST_F(ScanThread, WithoutBundlesOnlyTheClosingProgressIsReported) {
    // The extra folder does not exist, which counts as a folder without bundles and is not an
    // error.
    const auto events = run({.extra_dirs = {(folder / "nothing").string()}});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], PluginEvent(PluginEvent::ScanStarted{{0}}));
    EXPECT_EQ(events[1], progress(0, 0, ""));
    EXPECT_EQ(completed(events).indexed_count, 0u);
    // A cache file is written even when the scan found nothing.
    EXPECT_TRUE(fs::exists(cache_path()));
}

TEST_F(ScanThread, ACancelledScanEndsAsCancelledAndKeepsTheFlag) {
    copy_bundle("Gain", vst3);
    // Does by hand what run() does, because the cancel has to fall between the accepted start,
    // which clears the flag, and the scan itself.
    ASSERT_TRUE(state.try_acquire_for_new_scan());
    state.request_cancel();
    run_scan_thread(context(), cache_path(), state, cache, {});
    const auto events = sink->take();
    ASSERT_EQ(events.size(), 2u) << "started and completed, no progress";
    EXPECT_TRUE(completed(events).cancelled);
    EXPECT_FALSE(state.running());
    EXPECT_TRUE(state.cancel_requested());
}

TEST_F(ScanThread, AFailedSaveIsPrintedAndTheScanStillCompletes) {
    copy_bundle("Gain", vst3);
    // With a plain file in place of the data folder, no file can be created beneath it, so saving
    // the cache fails.
    catalog::testing::write_text(folder / "data", "a file where the data folder should be");
    ::testing::internal::CaptureStderr();
    const auto events = run();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("[plugin_cache] save failed: Not a directory (os error 20)\n"), std::string::npos)
        << printed;
    EXPECT_FALSE(completed(events).cancelled);
    // The list in memory is filled even though nothing reached the disk.
    EXPECT_FALSE(cache.copy().empty());
}

TEST_F(ScanThread, TheSpawnedThreadCarriesItsRoleAndReleasesTheRun) {
    copy_bundle("Gain", vst3);
    // The spawned thread takes shared ownership of state and cache, so the plain fixture members
    // cannot be used here.
    auto shared_state = std::make_shared<PluginScanState>();
    auto shared_cache = std::make_shared<PluginCacheState>();
    ASSERT_TRUE(shared_state->try_acquire_for_new_scan());
    auto handle = spawn_plugin_scan_thread(context(), cache_path(), shared_state, shared_cache, {});
    ASSERT_TRUE(handle.has_value()) << handle.error();
    // One bundle gives four events: start, progress 0 of 1, closing progress 1 of 1, and
    // completion.
    ASSERT_TRUE(sink->wait_for(4, 120s));
    // The checks below read the state and the list after the thread has ended, so they do not race
    // with its last steps.
    handle->join();
    EXPECT_EQ(sink->last_thread(), (std::pair<std::string, std::string>{"korvanel-plugin-scan", "korvanel-plugin"}));
    EXPECT_FALSE(shared_state->running());
    EXPECT_FALSE(shared_state->cancel_requested());
    EXPECT_FALSE(shared_cache->copy().empty());
}

TEST_F(ScanThread, StartUpListsTheWholeCacheWhichASkippingScanDidNot) {
    copy_bundle("Gain", vst3);
    const fs::path plain = copy_bundle("Plain", vst3_second);
    (void)run();
    const auto everything = cache.copy();
    (void)run({.skip_paths = {plain.string()}});
    const auto skipping = cache.copy();
    // Makes sure the skipped bundle really contributed classes, since the comparison after the
    // refill would prove nothing otherwise.
    ASSERT_LT(skipping.size(), everything.size());

    PluginCacheState started;
    // Takes the data folder, not the path of the cache file, and fills the list without a scan.
    fill_from_cache_file(started, folder / "data");
    EXPECT_EQ(started.copy(), everything) << "the skipped bundle kept its entry with its classes";

    ::testing::internal::CaptureStderr();
    // `started` still holds the full list at this point, so the failure has to empty it and not
    // leave the old content.
    fill_from_cache_file(started, std::unexpected(std::string("no data folder")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[plugin_cache] resolve path failed: no data folder\n");
    EXPECT_TRUE(started.copy().empty());
}

} // namespace
} // namespace korvanel::plugin_runtime
