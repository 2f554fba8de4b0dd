// The plug-in rows of start-up and shutdown: the README's scan lines run as a
// reader types them against the executable with `KORVANEL_VST3_DIR` on copies
// of the test bundles, the catalogue a later start reads from the cache file
// without scanning, the parameter throttle that start-up runs, and a quit
// during a scan that stops and joins it.

#include "executable_sandbox.hpp"
#include "readme_steps.hpp"
#include "running_application.hpp"
#include "spawned_process.hpp"

#include "catalog_fixtures.hpp"

#include "korvanel/plugin_catalog/probe_process.hpp"
#include "korvanel/plugin_catalog/scan_folders.hpp"
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"
#include "korvanel/plugin_runtime/plugin_scan_state.hpp"
#include "korvanel/plugin_runtime/plugin_scan_worker.hpp"
#include "korvanel/shell/event_recorder.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using namespace std::chrono_literals;
using testing::Finished;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::with_executable;
namespace json = daw::core::json;
namespace fs = std::filesystem;

json::Value ctl_call(const Sandbox& sandbox, const std::string& command) {
    SpawnedProcess ctl({KORVANEL_CTL_EXECUTABLE, "call", command}, sandbox.environment());
    const Finished finished = ctl.wait();
    EXPECT_TRUE(finished.exited_with(0)) << command << ": " << finished.err;
    return json::parse(finished.out).value_or(json::Value());
}

std::vector<std::string> with_vst3_dir(std::vector<std::string> environment, const fs::path& folder) {
    environment.push_back("KORVANEL_VST3_DIR=" + folder.string());
    return environment;
}

// The README's plug-in lines in its order: the event stream (in a second
// terminal, here a process of its own), the start, the status and the list
// once the scan has ended; then a second start of the executable lists the
// same classes from the cache file without scanning.
TEST(PluginCatalogStartup, TheReadmeScanLinesRunAndTheNextStartListsTheCachedClasses) {
    Sandbox sandbox(true);
    const fs::path bundles = sandbox.root / "bundles";
    plugin_catalog::testing::copy_bundle("Gain", bundles);
    plugin_catalog::testing::copy_bundle("Plain", bundles);
    const auto environment = with_vst3_dir(sandbox.environment(), bundles);
    std::optional<SpawnedProcess> korvanel(std::in_place, with_executable({"--no-mcp"}), environment);
    ASSERT_TRUE(korvanel->read_until(testing::kReady)) << korvanel->out_so_far() << korvanel->err_so_far();

    std::vector<std::string> lines;
    for (const std::string& line : testing::readme_block("Driving it")) {
        if (line.find("plugin_") != std::string::npos || line.find("events plugin:") != std::string::npos) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 4u) << "the README's scan lines: events, start, status, list";
    testing::ReadmeShell shell(sandbox.root / "checkout", sandbox.environment());
    std::optional<SpawnedProcess> events;
    json::Value listed;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const std::string command = testing::ctl_command(line);
        if (command == "events") {
            // The second terminal: the stream runs beside the lines that follow.
            EXPECT_NE(line.find("korvanel-ctl events plugin:scan- "), std::string::npos);
            events.emplace(std::vector<std::string>{KORVANEL_CTL_EXECUTABLE, "events", "plugin:scan-"},
                           sandbox.environment());
            std::this_thread::sleep_for(300ms); // time to subscribe
            continue;
        }
        if (command == "plugin_list_available") {
            ASSERT_TRUE(events && events->read_until("\"plugin:scan-completed\"", false, 120000))
                << (events ? events->out_so_far() : "no event stream");
            ASSERT_TRUE(daw::testing::eventually(
                [&] { return !ctl_call(sandbox, "plugin_scan_status")["running"].get<bool>(); }));
        }
        const testing::ShellStep step = shell.run(line);
        ASSERT_EQ(step.exit_code, 0) << step.out << step.err;
        const auto answer = json::parse(step.out);
        ASSERT_TRUE(answer.has_value()) << step.out;
        if (command == "plugin_scan_start") {
            EXPECT_TRUE(answer->is_null());
        } else if (command == "plugin_scan_status") {
            EXPECT_EQ((*answer)["cancelRequested"], false) << step.out;
        } else if (command == "plugin_list_available") {
            listed = *answer;
        }
    }
    ASSERT_TRUE(listed.is_array());
    ASSERT_GE(listed.size(), 2u) << listed.dump();
    for (const auto& info : listed) {
        EXPECT_EQ(info["identifier"]["format"], "vst3");
        EXPECT_TRUE(info["identifier"]["path"].get<std::string>().starts_with(bundles.string())) << info.dump();
    }
    const std::string& streamed = events->out_so_far();
    EXPECT_NE(streamed.find("\"plugin:scan-started\""), std::string::npos) << streamed;
    EXPECT_NE(streamed.find("\"plugin:scan-progress\""), std::string::npos) << streamed;

    ::kill(korvanel->pid(), SIGTERM);
    EXPECT_TRUE(korvanel->wait().exited_with(0));
    EXPECT_TRUE(events->wait().exited_with(0)) << "the event stream ends with the application";

    // The next start, without the scan folder: the cached classes, no scan.
    korvanel.emplace(with_executable({"--no-mcp"}), sandbox.environment());
    ASSERT_TRUE(korvanel->read_until(testing::kReady)) << korvanel->err_so_far();
    EXPECT_EQ(ctl_call(sandbox, "plugin_list_available"), listed);
    EXPECT_EQ(ctl_call(sandbox, "plugin_scan_status").dump(), R"({"cancelRequested":false,"running":false})");
    ::kill(korvanel->pid(), SIGTERM);
    const Finished finished = korvanel->wait();
    EXPECT_TRUE(finished.exited_with(0)) << finished.err;
    EXPECT_EQ(testing::without_device_lines(finished.err), "");
}

// The scan folder holds a bundle whose probe hangs; quitting cancels the scan
// and joins its thread, which reports its end while the application still
// runs, and the scan owner takes no scan afterwards.
TEST(PluginCatalogStartup, QuittingDuringAScanStopsAndJoinsIt) {
    plugin_catalog::testing::TempFolder folder;
    const plugin_catalog::testing::ScopedEnvironment hang({{"DAW_VST3_TEST_BLOCK_MS", std::string("600000")}});
    plugin_catalog::testing::copy_bundle("BlockInit", folder / "vst3");
    plugin_catalog::testing::CountedProbes probes(KORVANEL_EXECUTABLE);
    shell::AppFolders folders;
    folders.data = folder / "data";
    testing::RunningApplication running(
        [&](shell::AppBuilder& builder) {
            builder.manage(std::make_shared<plugin_catalog::ScanFolderSources>(
                               plugin_catalog::ScanFolderSources{std::nullopt, (folder / "vst3").string(), {}}))
                .manage(std::make_shared<plugin_catalog::ProbeSettings>(probes.settings));
        },
        testing::running_fake_output(), std::move(folders));
    const shell::AppHandle app = running.handle();
    shell::EventRecorder events(app.events());
    std::promise<shell::CommandOutcome> started;
    app.invoke("plugin_scan_start", shell::JsonPayload{R"({"rescanAll":true})"},
               [&](shell::CommandOutcome outcome) { started.set_value(std::move(outcome)); });
    EXPECT_EQ(started.get_future().get().json, "null");
    ASSERT_TRUE(daw::testing::eventually([&] { return probes.count() > 0; }));

    auto scan_state = app.shared_state<plugin_runtime::PluginScanState>();
    auto scan_workers = app.shared_state<plugin_runtime::PluginScanWorkerOwner>();
    const auto quit_at = std::chrono::steady_clock::now();
    EXPECT_EQ(running.quit_and_wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - quit_at, 10s);
    EXPECT_FALSE(scan_state->running()) << "joined";
    EXPECT_TRUE(scan_state->cancel_requested());
    EXPECT_TRUE(events.wait_for("plugin:scan-completed", 1s).has_value());
    EXPECT_FALSE(scan_workers->install(plugin_runtime::PluginScanWorkerHandle(scan_state, std::thread([] {}))))
        << "the owner was shut down";
}

// A value a plug-in writes into its parameter store reaches the user
// interface as "plugin:param-changed" from the throttle start-up started.
TEST(PluginCatalogStartup, TheParameterThrottleReportsAChangedValue) {
    testing::RunningApplication running;
    const shell::AppHandle app = running.handle();
    shell::EventRecorder events(app.events());
    auto store = std::make_shared<daw::plugin_api::PluginParamStore>(1);
    daw::plugin_api::PluginParamMeta meta;
    meta.id = 7;
    meta.name = "Gain";
    app.state<plugin_runtime::PluginParamRegistry>().register_instance(daw::core::AudioSourceId{41}, "gain-1", store,
                                                                        {meta}, nullptr);
    const auto written = std::chrono::steady_clock::now();
    store->set(0, 0.25f);
    const auto changed = events.wait_for("plugin:param-changed", 1s);
    ASSERT_TRUE(changed.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - written, 100ms);
    EXPECT_EQ(changed->payload, R"({"instanceId":"gain-1","params":[{"paramId":7,"normalizedValue":0.25}]})");
    EXPECT_EQ(running.quit_and_wait(), 0);
}

} // namespace
} // namespace korvanel::bootstrap
