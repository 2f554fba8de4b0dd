// The plug-in catalogue's commands through the dispatcher, called from other
// threads as the control socket calls them, with probe children of the built
// `korvanel` on copies of the test bundles: the scan's named events and the
// list it leaves, the run state a start and a cancel leave, and relocation,
// whose probe never holds the command thread.

#include "command_app.hpp"
#include "plugin_app.hpp"

#include "catalog_fixtures.hpp"

#include "korvanel/plugin_catalog/probe_process.hpp"
#include "korvanel/plugin_catalog/scan_folders.hpp"
#include "korvanel/shell/event_recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plugin_catalog::testing::copy_bundle;
using plugin_catalog::testing::ScopedEnvironment;

// Builds the application with the catalogue's state, a way to the main thread and the settings for
// the probes. The deadline is a parameter so that a derived fixture can shorten it.
class PluginCatalogCommands : public ::testing::Test {
protected:
    // The scan folder is "vst3" of the scratch folder alone.
    explicit PluginCatalogCommands(std::chrono::milliseconds probe_deadline = plugin_catalog::kProbeDeadline)
        : app_([this, probe_deadline](shell::AppBuilder& builder) {
              testing::register_catalog(builder);
              testing::register_main_thread(builder);
              // `vst3()` reads the scratch folder of `app_` from within its own build step, so
              // that folder has to be in place before the step runs.
              builder.manage(std::make_shared<plugin_catalog::ScanFolderSources>(
                  plugin_catalog::ScanFolderSources{std::nullopt, vst3().string(), {}}));
              plugin_catalog::ProbeSettings probe;
              probe.executable = KORVANEL_EXECUTABLE;
              probe.deadline = probe_deadline;
              builder.manage(std::make_shared<plugin_catalog::ProbeSettings>(std::move(probe)));
          }) {}

    [[nodiscard]] fs::path vst3() const { return app_.scratch() / "vst3"; }
    std::string status() { return app_.call("plugin_scan_status").json; }
    // Accepts both idle answers, because a cancelled scan ends with its cancel flag still set.
    // Running into the 120 seconds is no failure here; the caller's next checks decide.
    void wait_until_idle() {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (status() != R"({"running":false,"cancelRequested":false})" &&
               status() != R"({"running":false,"cancelRequested":true})" &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
    }
    // The fields sit inside an "input" object, and all four are sent because the command refuses a
    // missing one, as the `slotLabel` check shows.
    std::string relocate_payload(const fs::path& path, const std::string& class_id) {
        return R"({"input":{"trackId":"t","slotLabel":"Insert 1","newPath":)" + testing::json_text(path.string()) +
               R"(,"expectedClassId":)" + testing::json_text(class_id) + "}}";
    }

    testing::CommandApp app_;
};

TEST_F(PluginCatalogCommands, AScanReportsThroughNamedEventsAndLeavesItsClassesListed) {
    EXPECT_EQ(app_.call("plugin_list_available").json, "[]") << "no cache file, no scan";
    copy_bundle("Gain", vst3());
    copy_bundle("Plain", vst3());
    // Listens before the scan starts, so the started event is not missed.
    shell::EventRecorder events(app_.handle().events());

    // The null only says that the scan was accepted; its result comes through the events.
    EXPECT_EQ(app_.call("plugin_scan_start", R"({"rescanAll":true})").json, "null");
    const auto completed = events.wait_for("plugin:scan-completed", 120s);
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(events.count("plugin:scan-started"), 1u);
    // Two bundles give three progress events, so the count is not one for each bundle.
    EXPECT_EQ(events.count("plugin:scan-progress"), 3u);
    EXPECT_NE(completed->payload.find(R"("failedCount":0)"), std::string::npos) << completed->payload;
    // The completed event does not itself say that the run state is idle again, so this is awaited
    // separately.
    wait_until_idle();

    const auto listed = app_.value("plugin_list_available");
    ASSERT_TRUE(listed.is_array());
    // The list holds classes, not bundles, and one bundle may bring several, hence at least two.
    ASSERT_GE(listed.size(), 2u);
    for (const auto& info : listed) {
        // Paths under the scratch folder show that no plug-in installed on the machine was picked
        // up.
        EXPECT_TRUE(info["identifier"]["path"].get<std::string>().starts_with(vst3().string())) << info.dump();
    }
    EXPECT_TRUE(fs::exists(app_.data() / "plugin_cache.json"));
}

TEST_F(PluginCatalogCommands, StartCancelAndStatusFollowTheRunState) {
    EXPECT_EQ(app_.rejection("plugin_scan_start", R"({"skipPaths":[]})"),
              "invalid args `rescanAll` for command `plugin_scan_start`: command plugin_scan_start missing required "
              "key rescanAll");
    EXPECT_EQ(app_.call("plugin_scan_cancel").json, "null");
    EXPECT_EQ(status(), R"({"running":false,"cancelRequested":true})") << "a cancel while idle is kept";

    // Set before the start because child processes take their environment when they are launched.
    // 600000 ms are ten minutes, so the probe does not finish by itself before the status is read.
    const ScopedEnvironment hang({{"DAW_VST3_TEST_BLOCK_MS", std::string("600000")}});
    copy_bundle("BlockInit", vst3());
    // Two starts from two threads at once: exactly one proceeds.
    auto first = std::async(std::launch::async, [&] { return app_.call("plugin_scan_start", R"({"rescanAll":false})"); });
    auto second = std::async(std::launch::async, [&] { return app_.call("plugin_scan_start", R"({"rescanAll":false})"); });
    const shell::CommandOutcome answers[] = {first.get(), second.get()};
    // The two flags add up as 0 or 1 each, so 1 means one accepted and one refused, whichever
    // thread came first.
    EXPECT_EQ(answers[0].resolved + answers[1].resolved, 1);
    for (const auto& answer : answers) {
        if (!answer.resolved) {
            EXPECT_EQ(answer.json, R"("plugin scan already running")");
        }
    }
    EXPECT_EQ(status(), R"({"running":true,"cancelRequested":false})") << "the accepted start cleared the cancel";

    EXPECT_EQ(app_.call("plugin_scan_cancel").json, "null");
    // The wait gives up after two minutes, well before the bundle's ten are over, so the bundle
    // cannot have ended the scan by finishing.
    wait_until_idle();
    // The flag outlives the scan that it stopped; an accepted start is what clears it.
    EXPECT_EQ(status(), R"({"running":false,"cancelRequested":true})");
}

TEST_F(PluginCatalogCommands, RelocationAnswersItsStructuredErrorsAndTheMatchedClass) {
    // Placed outside the scan folder, so relocation has to probe the path it is given.
    const auto gain = copy_bundle("Gain", app_.scratch() / "moved");
    const auto missing = app_.scratch() / "gone" / "Gain.vst3";
    // Relocation is rejected with an object carrying a type, not with a plain text.
    EXPECT_EQ(app_.rejection("plugin_relocate", relocate_payload(missing, "X")),
              R"({"path":)" + testing::json_text(missing.string()) + R"(,"type":"notFound"})");

    // The wrong id has a second use: the error lists the classes found, which gives the test a
    // real id without writing one down.
    const auto mismatch = daw::core::json::parse(app_.rejection("plugin_relocate", relocate_payload(gain, "NOPE")));
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_EQ((*mismatch)["type"], "classIdMismatch");
    EXPECT_EQ((*mismatch)["expected"], "NOPE");
    ASSERT_FALSE((*mismatch)["foundClassIds"].empty());
    const std::string class_id = (*mismatch)["foundClassIds"][0].get<std::string>();

    std::string other_case = class_id;
    // Swaps the case of each letter and leaves digits as they are. The cast to unsigned char is
    // needed because `std::isupper` is undefined for negative values.
    for (char& c : other_case) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    const auto found = app_.value("plugin_relocate", relocate_payload(gain, other_case));
    // Ids match regardless of case, but the answer carries the spelling found in the bundle, not
    // the one sent.
    EXPECT_EQ(found["newIdentifier"]["path"], gain.string());
    EXPECT_EQ(found["newIdentifier"]["classId"], class_id);
    // The list was never scanned, so its single entry comes from the relocation that succeeded;
    // the rejected ones added nothing.
    EXPECT_EQ(app_.value("plugin_list_available").size(), 1u);

    EXPECT_EQ(app_.rejection("plugin_relocate", R"({"input":{"trackId":"t","newPath":"/x","expectedClassId":"X"}})"),
              "invalid args `input` for command `plugin_relocate`: missing field `slotLabel`");
}

class SlowProbeRelocation : public PluginCatalogCommands {
protected:
    // One second is short enough to wait for and still leaves room for the timed steps of the test
    // below.
    SlowProbeRelocation() : PluginCatalogCommands(1000ms) {}
};

TEST_F(SlowProbeRelocation, AHangingProbeTimesOutWithoutHoldingTheCommandThread) {
    const ScopedEnvironment hang({{"DAW_VST3_TEST_BLOCK_MS", std::string("600000")}});
    const auto hanging = copy_bundle("BlockInit", app_.scratch() / "moved");
    const auto started = std::chrono::steady_clock::now();
    // The call returns only with the relocation's answer, so it needs a thread of its own.
    auto relocation = std::async(std::launch::async, [&] {
        return app_.call("plugin_relocate", relocate_payload(hanging, "X"));
    });
    // Gives the relocation time to start its probe while staying well inside the one-second
    // deadline.
    std::this_thread::sleep_for(200ms);
    // A synchronous command sent while the probe runs answers at once.
    const auto asked = std::chrono::steady_clock::now();
    // A relocation's probe does not count as a running scan.
    EXPECT_EQ(status(), R"({"running":false,"cancelRequested":false})");
    // 200 ms of sleep and at most 300 ms here make about 500 ms, half the deadline, so a quick
    // answer cannot be owed to the probe having already timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms);

    const shell::CommandOutcome answer = relocation.get();
    EXPECT_FALSE(answer.resolved);
    // A probe that ran out of time is reported under the same structured form as the other
    // relocation errors.
    EXPECT_NE(answer.json.find(R"("type":"scanFailed")"), std::string::npos) << answer.json;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms) << "the probe's deadline ended it";
}

} // namespace
} // namespace korvanel::ui
