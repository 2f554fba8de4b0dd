// The real `korvanel` on the JACK test server with the ARA test plug-in built
// outside the project, driven with the real `korvanel-ctl`: a project binds
// the plug-in's insert on its bridge track, the bridge reads its audio source
// and the musical context, a save captures its document archive and a load
// restores it, and removal, project unload and quit each tear the bridge down.
// The plug-in checks every ARA call the host makes and aborts the process on
// any violation of the interface (a missing teardown at exit included), so a
// run that ends with exit status 0 and none of its complaints is the check.

#include "executable_sandbox.hpp"
#include "outside_bundles.hpp"
#include "spawned_process.hpp"

#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "korvanel/ara_bridge_plan/testing/bridged_project.hpp"
#include "korvanel/project/project.hpp"
#include "korvanel/project/project_migration.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvanel::bootstrap {
namespace {

using testing::Finished;
using testing::kReady;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::with_executable;
namespace json = daw::core::json;

constexpr std::string_view kAraTestBundleName = "ARATestPlugIn.vst3";
const std::filesystem::path kAraTestBundle = daw::plugin_vst3::testing::outside_plugin_dir() / kAraTestBundleName;
constexpr std::string_view kAraTestClassId = "A84976518C994E9CA5030D113617C309";

// The bridged project (the insert "fx" of the bridge track "bridge", the
// binding "b") with the ARA test plug-in as its effect, at `bpm`.
project::Project ara_test_project(double bpm = 120.0) {
    auto project = ara_bridge_plan::testing::bridged_project();
    project.extras.format_version = project::current_format_version;
    project.model.bpm = static_cast<float>(bpm);
    project.model.tempo_map = {{.beat = 0.0, .bpm = bpm}};
    const auto identifier =
        daw::plugin_api::PluginIdentifier::vst3(kAraTestBundle.string(), std::string(kAraTestClassId));
    std::get<project::AudioTrack>(project.model.tracks[1]).effects[0].identifier = identifier;
    project.extras.ara_extension_bindings[0].plugin_identifier = identifier;
    return project;
}

std::string project_argument(const project::Project& project) {
    return R"({"project":)" + json::to_compact_json(project) + "}";
}

// What the plug-in says before it aborts on an ARA violation, and what the
// host says when a bridge could not be torn down at exit or a main-thread
// part of it was lost.
::testing::AssertionResult no_complaint(const std::string& err) {
    for (std::string_view complaint :
         {"ARA API violation", "ARA_ASSERT", "did not finish tearing down", "main-thread task"}) {
        if (err.find(complaint) != std::string::npos) return ::testing::AssertionFailure() << err;
    }
    return ::testing::AssertionSuccess();
}

// One run of `korvanel` on the JACK test server, the ARA statuses it emits
// followed by `korvanel-ctl events`, and its commands called one at a time.
class AraTestPlugInRun {
public:
    AraTestPlugInRun(const Sandbox& sandbox, const std::string& server)
        : environment_(jack_environment(sandbox, server)), korvanel_(with_executable({"--no-mcp"}), environment_) {}

    [[nodiscard]] ::testing::AssertionResult started() {
        if (!korvanel_.read_until(kReady)) return ::testing::AssertionFailure() << korvanel_.err_so_far();
        statuses_.emplace(std::vector<std::string>{KORVANEL_CTL_EXECUTABLE, "events", "ara:"}, environment_);
        if (!statuses_->read_until("korvanel-ctl: subscribed\n", true)) {
            return ::testing::AssertionFailure() << statuses_->err_so_far();
        }
        return ::testing::AssertionSuccess();
    }

    // The command's answer; a refused call fails the test.
    json::Value call(const std::string& command, const std::string& payload = "{}") {
        SpawnedProcess ctl({KORVANEL_CTL_EXECUTABLE, "call", command, payload}, environment_);
        const Finished finished = ctl.wait();
        EXPECT_TRUE(finished.exited_with(0)) << command << ": " << finished.err << korvanel_.err_so_far();
        return json::parse(finished.out).value_or(json::Value());
    }

    // Binds the project's plans, installs it, gives the bridge track its
    // effect chain and creates the bridged insert; whether the binding then
    // reports `state`: "active" once bridged, with its archive restored when
    // it had one, "degraded" when the archive was refused.
    [[nodiscard]] ::testing::AssertionResult bridged(const project::Project& project,
                                                     std::string_view state = "active") {
        const std::string argument = project_argument(project);
        call("ara_bridge_configure_project", argument);
        call("transport_set_project", argument);
        call("set_track_input", R"({"args":{"trackId":"bridge","trackKind":"audio","input":{"kind":"trackSource"}}})");
        const std::string plugin_id = kAraTestBundle.string() + "|" + std::string(kAraTestClassId);
        EXPECT_EQ(call("plugin_instance_create",
                       R"({"trackId":"bridge","slot":"insert","instanceId":"fx","pluginId":")" + plugin_id + "\"}"),
                  "fx");
        return reports(state);
    }

    // Whether binding "b" reports `state` after the status last waited for.
    [[nodiscard]] ::testing::AssertionResult reports(std::string_view state) {
        const std::string status = R"("bindingId":"b","state":")" + std::string(state) + "\"";
        if (!statuses_->read_until(status, false, 60000, statuses_seen_)) {
            return ::testing::AssertionFailure() << "no " << state << " status after the earlier ones: " << statuses();
        }
        statuses_seen_ = statuses_->out_so_far().find(status, statuses_seen_) + status.size();
        return ::testing::AssertionSuccess();
    }
    [[nodiscard]] const std::string& statuses() const { return statuses_->out_so_far(); }

    // Sends `signal`; whether the process then ends with status 0 and without
    // a complaint of the plug-in or of the host's teardown.
    [[nodiscard]] ::testing::AssertionResult ends_cleanly(int signal) {
        ::kill(korvanel_.pid(), signal);
        const Finished finished = korvanel_.wait();
        if (!finished.exited_with(0)) {
            return ::testing::AssertionFailure() << "wait status " << finished.status << ": " << finished.err;
        }
        return no_complaint(finished.err);
    }

private:
    static std::vector<std::string> jack_environment(const Sandbox& sandbox, const std::string& server) {
        auto environment = sandbox.environment();
        std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("JACK_DEFAULT_SERVER="); });
        environment.push_back("JACK_DEFAULT_SERVER=" + server);
        environment.push_back("KORVANEL_AUDIO_BACKEND=jack");
        return environment;
    }

    std::vector<std::string> environment_;
    SpawnedProcess korvanel_;
    // `korvanel-ctl events` once the control socket is up.
    std::optional<SpawnedProcess> statuses_;
    std::size_t statuses_seen_ = 0;
};

class AraTestPlugIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daw::plugin_vst3::testing::outside_bundles_present({kAraTestBundleName}));
    }
};

TEST_F(AraTestPlugIn, AQuitWithALiveBridgeTearsItDownInOrderAndExitsZero) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Sandbox sandbox;
        AraTestPlugInRun run(sandbox, server);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.bridged(ara_test_project()));
        // A new tempo goes to the plug-in as the bridge's musical context.
        run.call("transport_set_project", project_argument(ara_test_project(90.0)));
        EXPECT_TRUE(run.ends_cleanly(signal));
    }
}

TEST_F(AraTestPlugIn, ASaveCapturesTheArchiveAndALoadAfterTheUnloadRestoresIt) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    Sandbox sandbox;
    AraTestPlugInRun run(sandbox, server);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.bridged(ara_test_project()));

    const std::string path = (sandbox.root / "song.json").string();
    const json::Value saved =
        run.call("save_project", R"({"path":")" + path + R"(","project":)" + json::to_compact_json(ara_test_project()) + "}");
    EXPECT_EQ(saved["araArchiveDiagnostics"], json::Value::array());
    const json::Value archive = saved["project"]["araExtensionBindings"][0]["documentArchive"];
    ASSERT_TRUE(archive.is_object()) << saved.dump();
    EXPECT_EQ(archive["factoryId"], "org.ara-audio.examples.testplugin.arafactory");
    EXPECT_EQ(archive["pluginName"], "ARATestPlugIn");
    EXPECT_GT(archive["byteLength"].get<std::uint64_t>(), 0u);

    const json::Value loaded = run.call("load_project", R"({"path":")" + path + "\"}");
    EXPECT_EQ(loaded["project"]["araExtensionBindings"][0]["documentArchive"], archive);
    // The archive as saved is restored; one the plug-in's factory does not
    // know is refused before the plug-in sees it, and a fresh document opens.
    json::Value foreign = loaded["project"];
    foreign["araExtensionBindings"][0]["documentArchive"]["documentArchiveId"] = "org.example.other.archive";
    for (const auto& [content, state] : {std::pair{loaded["project"], "active"}, std::pair{foreign, "degraded"}}) {
        SCOPED_TRACE(state);
        // The old project's plug-ins go, its bridge torn down, before the loaded one is bridged.
        run.call("plugin_runtime_reset_for_project_load",
                 R"({"args":{"audioTrackIds":["bridge"],"trackIds":["inst","bridge"]}})");
        const auto reloaded = project::read_project_from_content(content);
        ASSERT_TRUE(reloaded) << reloaded.error();
        EXPECT_TRUE(run.bridged(*reloaded, state));
    }
    EXPECT_TRUE(run.ends_cleanly(SIGINT));
}

TEST_F(AraTestPlugIn, ARemovalTearsTheBridgeDownWhileTheEngineRuns) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    Sandbox sandbox;
    AraTestPlugInRun run(sandbox, server);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.bridged(ara_test_project()));
    run.call("plugin_instance_remove", R"({"instanceId":"fx"})");
    // The binding goes back to its plan's starting status.
    EXPECT_TRUE(run.reports("connecting"));
    EXPECT_TRUE(run.ends_cleanly(SIGTERM));
}

} // namespace
} // namespace korvanel::bootstrap
