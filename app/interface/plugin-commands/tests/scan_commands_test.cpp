// The scan commands end to end: a real scan thread probing copies of the test
// bundles in children of the built `korvanel`, heard through the recording
// sink, with the answers of start, cancel, status and the available list.

#include "korvanel/plugin_commands/scan_commands.hpp"

#include "korvanel/plugin_catalog/plugin_cache.hpp"

#include "catalog_command_fixture.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/plugin_api/plugin_json.hpp"

#include "outside_bundles.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace korvanel::ui::plugin_commands {
namespace {

using namespace std::chrono_literals;
using engine_event::PluginEvent;
using testing::copy_bundle;
using testing::ScopedEnvironment;

// Reads the kernel's own count of this process's threads from procfs, so it works on Linux only.
// It gives 0 when the file can't be opened or has no "Threads:" line. The failed-start test
// compares two readings and never relies on an absolute number.
std::size_t thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // "Threads:" is eight characters long, so substr(8) leaves the padding and the digits, and
        // stoul skips the leading whitespace: "Threads:\t5" gives 5.
        if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
    }
    return 0;
}

// Drives the commands on the state, workers, cache and context of the base fixture. A test starts
// a scan, collects its events, then waits for idle before it reads the status.
struct ScanCommands : testing::CatalogCommandTest {
    // Success means only that the scan was started; its results arrive later through the sink. The
    // skip, force and extra lists stay empty, so the folders searched come from the context alone.
    std::expected<void, std::string> start(bool rescan_all = false) {
        return plugin_scan_start(scan_state_, scan_workers_, cache_state_, context_,
                                 PluginScanStartInput{rescan_all, {}, {}, {}});
    }
    // Compared as compact JSON text, so the tests pin the key names and their order as well as the
    // two flags.
    std::string status() const { return json::to_compact_json(plugin_scan_status(*scan_state_)); }
    // The events up to and including "plugin:scan-completed".
    std::vector<PluginEvent> until_completed() {
        // Gathers batches across polls, since one scan's events may be spread over several takes.
        std::vector<PluginEvent> events;
        // When the deadline passes, the events heard so far are returned without a completion, so
        // callers check the size before they call completion().
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto& event : sink_->take()) events.push_back(std::move(event));
            // Only the newest event is examined, so the completion has to be the last of its batch
            // for the loop to end before the deadline.
            if (!events.empty() && std::holds_alternative<PluginEvent::ScanCompleted>(events.back().value)) break;
            std::this_thread::sleep_for(2ms);
        }
        return events;
    }
};

// Needs a non-empty list that ends in ScanCompleted: back() on an empty vector is undefined, and
// std::get throws for another alternative. The reference points into `events`, which must outlive
// it.
const engine_event::PluginScanCompletedPayload& completion(const std::vector<PluginEvent>& events) {
    return std::get<PluginEvent::ScanCompleted>(events.back().value).payload;
}

// Two bundles make five events: started with the total, one progress before each bundle (0 of 2, 1
// of 2), a closing 2 of 2 with an empty path, and the completion.
TEST_F(ScanCommands, AScanReportsInOrderAndASecondScanAfterItRunsToItsEnd) {
    const auto gain = copy_bundle("Gain", folder_ / "vst3");
    const auto plain = copy_bundle("Plain", folder_ / "vst3-second");
    ASSERT_TRUE(start().has_value());
    auto events = until_completed();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], PluginEvent(PluginEvent::ScanStarted{{2}}));
    EXPECT_EQ(events[1], PluginEvent(PluginEvent::ScanProgress{{0, 2, gain.string()}}));
    EXPECT_EQ(events[2], PluginEvent(PluginEvent::ScanProgress{{1, 2, plain.string()}}));
    EXPECT_EQ(events[3], PluginEvent(PluginEvent::ScanProgress{{2, 2, ""}}));
    EXPECT_FALSE(completion(events).cancelled);
    // The completion event is not taken as proof that the run has ended, so the status is read
    // only after this wait.
    wait_until_idle();
    EXPECT_EQ(status(), R"({"running":false,"cancelRequested":false})");

    // The list the command answers from memory must match what the cache file on disk holds after
    // the scan.
    const auto listed = plugin_list_available(*cache_state_);
    EXPECT_EQ(listed, plugin_catalog::plugin_cache::load(cache_path()).flatten_plugins());
    EXPECT_EQ(completion(events).indexed_count, listed.size());
    EXPECT_EQ(json::to_compact_json(listed).front(), '[');

    // Installing the second scan's thread joins the first without cancelling.
    ASSERT_TRUE(start(true).has_value());
    events = until_completed();
    EXPECT_EQ(events.size(), 5u);
    EXPECT_FALSE(completion(events).cancelled);
    // Two probes from the first scan and two from the second: with rescan_all set, unchanged
    // bundles are probed again.
    EXPECT_EQ(probes_.count(), 4);
}

TEST_F(ScanCommands, ASecondStartIsRefusedAndACancelEndsTheRunningScan) {
    // Set before the start so that the probe child inherits it. The 600000 ms block is ten
    // minutes, far beyond the 120 s deadline, so only the cancel can end this scan in time.
    const ScopedEnvironment hang({{"DAW_VST3_TEST_BLOCK_MS", std::string("600000")}});
    const auto hanging = copy_bundle("BlockInit", folder_ / "vst3");
    ASSERT_TRUE(start().has_value());
    ASSERT_TRUE(sink_->wait_for(2, 120s)) << "started and the first progress";
    while (probes_.count() == 0) std::this_thread::sleep_for(2ms);

    // A probe has been counted by now, so the run is really under way. The refusal must leave it
    // untouched, which the unchanged status below shows.
    EXPECT_EQ(start(), std::unexpected(std::string("plugin scan already running")));
    EXPECT_EQ(status(), R"({"running":true,"cancelRequested":false})");
    plugin_scan_cancel(*scan_state_);
    const auto events = until_completed();
    // Started, 0 of 1 and completed: a cancelled scan sends no closing progress.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], PluginEvent(PluginEvent::ScanProgress{{0, 1, hanging.string()}}));
    EXPECT_TRUE(completion(events).cancelled);
    wait_until_idle();
    // The cancel flag outlives the run it stopped; the next start clears it.
    EXPECT_EQ(status(), R"({"running":false,"cancelRequested":true})");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "data" / "plugin_scan_pending.txt"));
}

TEST_F(ScanCommands, ACancelWhileIdleLastsUntilTheNextStart) {
    plugin_scan_cancel(*scan_state_);
    EXPECT_EQ(status(), R"({"running":false,"cancelRequested":true})");
    ASSERT_TRUE(start().has_value());
    // Checked without waiting for events, because the stale flag must be gone by the time start()
    // returns; otherwise the new scan would end as cancelled.
    EXPECT_FALSE(scan_state_->cancel_requested());
    const auto events = until_completed();
    EXPECT_EQ(events.size(), 3u) << "no bundles: started, the closing progress, completed";
    EXPECT_FALSE(completion(events).cancelled);
}

// Every bundle of the shared plug-in folder (the SDK samples, and the DPF and
// JUCE bundles, whose frameworks describe their classes their own way),
// scanned in place: every audio module class is listed under its factory's
// name, vendor, sub-categories and class id, and the ARA test plug-in with its
// ARA capability (the controller classes are no plug-ins of their own).
TEST_F(ScanCommands, TheOutsideBundlesAreListedWithTheirClassesNamesVendorsCategoriesAndIds) {
    namespace vst3_testing = daw::plugin_vst3::testing;
    // Twelve bundles holding fourteen expected classes, as again.vst3 and
    // note-expression-synth.vst3 have two each. The list serves both the presence check and the
    // probe count at the end.
    const std::initializer_list<std::string_view> bundles = {
        "again.vst3",   "adelay.vst3",  "note-expression-synth.vst3", "ARATestPlugIn.vst3", "host-checker.vst3",
        "d_latency.vst3", "d_meters.vst3", "d_info.vst3", "d_states.vst3", "3BandEQ.vst3", "GainPlugin.vst3",
        "LatJuce.vst3"};
    ASSERT_TRUE(vst3_testing::outside_bundles_present(bundles));
    ASSERT_TRUE(plugin_scan_start(scan_state_, scan_workers_, cache_state_, context_,
                                  PluginScanStartInput{false, {}, {}, {vst3_testing::outside_plugin_dir().string()}}));
    const auto events = until_completed();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(completion(events).failed_count, 0u);
    wait_until_idle();

    // The fields compared for each listed class, with the path cut to the bundle's file name so
    // that the folder's location doesn't matter. The defaulted <=> also supplies ==, which serves
    // the sort and the comparison.
    struct Class {
        std::string bundle;
        std::string class_id;
        std::string name;
        std::string vendor;
        std::string category;
        bool instrument = false;
        bool ara = false;
        auto operator<=>(const Class&) const = default;
    };
    std::vector<Class> listed;
    for (const daw::plugin_api::PluginInfo& info : plugin_list_available(*cache_state_)) {
        EXPECT_EQ(info.identifier.format, daw::plugin_api::PluginFormat::Vst3);
        EXPECT_TRUE(info.capabilities.probed) << info.name;
        listed.push_back({std::filesystem::path(info.identifier.path).filename().string(), info.identifier.class_id,
                          info.name, info.vendor, info.category, info.is_instrument, info.capabilities.ara});
    }
    const std::string sdk = "Steinberg Media Technologies";
    std::vector<Class> expected = {
        {"again.vst3", "84E8DE5F92554F5396FAE4133C935A18", "AGain VST3", sdk, "Fx", false, false},
        {"again.vst3", "41347FD6FED64094AFBB12B7DBA1D441", "AGain SideChain VST3", sdk, "Fx", false, false},
        {"note-expression-synth.vst3", "41466D9BB0654576B641098F686371B3", "Note Expression Synth With UI", sdk,
         "Instrument|Synth", true, false},
        {"note-expression-synth.vst3", "6EE65CD1B83A4AF480AA7929AEA6B8A0", "Note Expression Synth", sdk,
         "Instrument|Synth", true, false},
        {"adelay.vst3", "0CDBB66985D548A9BFD8371909D24BB3", "ADelay", sdk, "Fx|Delay", false, false},
        {"ARATestPlugIn.vst3", "A84976518C994E9CA5030D113617C309", "ARATestPlugIn", "ARA SDK Examples",
         "Fx|OnlyARA", false, true},
        {"host-checker.vst3", "23FC190E02DD4499A8D2230E50617DA3", "VST3 Host Checker", sdk, "Fx|Instrument", true,
         false},
        {"d_latency.vst3", "2046504473616C6374614C6400000000", "Latency", "DISTRHO", "Fx", false, false},
        {"d_meters.vst3", "2046504473616C6372744D6472747344", "Meters", "DISTRHO", "Fx", false, false},
        {"d_info.vst3", "2046504473616C636F664E6472747344", "Info", "DISTRHO", "Fx", false, false},
        {"d_states.vst3", "2046504473616C637374536472747344", "States", "DISTRHO", "Fx", false, false},
        {"3BandEQ.vst3", "2046504473616C635145334400000000", "3 Band EQ", "DISTRHO", "Fx|EQ", false, false},
        {"GainPlugin.vst3", "ABCDEF019182FAEB4D616E7549686274", "GainPlugin", "JUCE", "Fx", false, false},
        {"LatJuce.vst3", "ABCDEF019182FAEB467874724C744A63", "LatJuce", "Fixtures", "Fx", false, false},
    };
    // Sorting both sides makes the listing order irrelevant, while a missing, extra or duplicated
    // class still fails.
    std::ranges::sort(listed);
    std::ranges::sort(expected);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(completion(events).indexed_count, expected.size());
    EXPECT_EQ(probes_.count(), static_cast<int>(bundles.size())) << "one probe child per bundle";
}

TEST_F(ScanCommands, FailedStartsLeaveTheRunIdleAndNoThreadBehind) {
    copy_bundle("Gain", folder_ / "vst3");
    // Taken before either failed start, as the baseline for the last check.
    const std::size_t threads_before = thread_count();

    context_.data_dir = std::unexpected(std::string("no data folder here"));
    EXPECT_EQ(start(), std::unexpected(std::string("no data folder here")));
    EXPECT_FALSE(scan_state_->running());
    EXPECT_TRUE(sink_->take().empty());

    // Restored so that the next failure can come only from the worker owner.
    context_.data_dir = folder_ / "data";
    scan_workers_.shutdown();
    EXPECT_EQ(start(), std::unexpected(std::string("plugin scan worker owner is shutting down")));
    EXPECT_FALSE(scan_state_->running()) << "the refused scan was cancelled and joined";
    EXPECT_TRUE(scan_state_->cancel_requested());
    // Equal counts show that the refused scan's thread has already been joined when start()
    // returns.
    EXPECT_EQ(thread_count(), threads_before);
}

TEST(PluginScanStartInput, RescanAllIsRequiredAndMissingOrNullListsAreEmpty) {
    const auto read = [](const std::string& text) {
        return json::read<PluginScanStartInput>(*json::parse(text), json::ReadContext{json::ReadMode::argument});
    };
    // `expected` holds either the value read or the exact error message, and the loop below
    // branches on which.
    struct Case {
        const char* text;
        std::expected<PluginScanStartInput, std::string> expected;
    };
    // Null counts as absent for the three lists but is a type error for rescanAll, and a bare
    // string is not accepted as a list of one.
    const Case cases[] = {
        {R"({"rescanAll": false})", PluginScanStartInput{}},
        {R"({"rescanAll": true, "skipPaths": null, "forceRescanPaths": null, "extraDirs": null})",
         PluginScanStartInput{true, {}, {}, {}}},
        {R"({"rescanAll": false, "skipPaths": ["/a.vst3"], "forceRescanPaths": ["/b.vst3", "/c.vst3"],
             "extraDirs": ["/x", "/y/"]})",
         PluginScanStartInput{false, {"/a.vst3"}, {"/b.vst3", "/c.vst3"}, {"/x", "/y/"}}},
        {R"({"skipPaths": []})", std::unexpected(std::string("missing field `rescanAll`"))},
        {R"({"rescanAll": null})", std::unexpected(std::string("invalid type: null, expected a boolean"))},
        {R"({"rescanAll": false, "extraDirs": "/x"})",
         std::unexpected(std::string("invalid type: string \"/x\", expected a sequence"))},
    };
    for (const Case& c : cases) {
        const auto read_back = read(c.text);
        if (c.expected) {
            ASSERT_TRUE(read_back.has_value()) << c.text << ": " << read_back.error().message;
            EXPECT_EQ(*read_back, *c.expected) << c.text;
        } else {
            // Must be an ASSERT: error() may not be read from a result that holds a value.
            ASSERT_FALSE(read_back.has_value()) << c.text;
            EXPECT_EQ(read_back.error().message, c.expected.error()) << c.text;
        }
    }
}

} // namespace
} // namespace korvanel::ui::plugin_commands
