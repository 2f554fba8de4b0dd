// A plug-in that crashes inside its process call ends the real `korvanel`
// with the crash's own signal, and standard error names the plug-in's class
// and instance first, so the user knows which plug-in to remove.

#include "ctl_calls.hpp"
#include "executable_sandbox.hpp"
#include "spawned_process.hpp"
#include "test_instances.hpp"

#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "korvanel/ara_bridge_plan/testing/bridged_project.hpp"
#include "korvanel/project/project.hpp"
#include "korvanel/project/project_migration.hpp"

#include "daw/core/json_write.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <string>

namespace korvanel::bootstrap {
namespace {

using testing::Finished;
using testing::kReady;
using testing::Sandbox;
using testing::SpawnedProcess;
using testing::with_executable;
using testing::with_variable;

// One instrument track, "keys".
std::string keys_project_argument() {
    project::Project project;
    project.extras.format_version = project::current_format_version;
    project.model.name = "Song";
    project.model.tracks = {ara_bridge_plan::testing::instrument_track("keys")};
    return R"({"project":)" + daw::core::json::to_compact_json(project) + "}";
}

TEST(PluginCrashReport, AnInstrumentThatCrashesInProcessIsNamedAndItsSignalEndsTheProcess) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    Sandbox sandbox;
    auto environment = with_variable(sandbox.environment(), "JACK_DEFAULT_SERVER", server);
    environment = with_variable(std::move(environment), "KORVANEL_AUDIO_BACKEND", "jack");
    environment = with_variable(std::move(environment), "DAW_VST3_TEST_CRASH_PROCESS_AFTER", "4");
    // The sanitizer's own handler would end the process with its exit code instead of the signal.
    environment =
        with_variable(std::move(environment), "ASAN_OPTIONS", testing::with_option("ASAN_OPTIONS", "handle_segv=0"));
    SpawnedProcess korvanel(with_executable({"--no-mcp"}), environment);
    ASSERT_TRUE(korvanel.read_until(kReady)) << korvanel.err_so_far();

    (void)testing::ctl_answer(sandbox, "transport_set_project", keys_project_argument());
    const auto synth = daw::plugin_vst3::testing::synth_class();
    const std::string plugin_id = synth.path + "|" + synth.class_id;
    SpawnedProcess create({KORVANEL_CTL_EXECUTABLE, "call", "plugin_instance_create",
                           R"({"trackId":"keys","slot":"instrument","instanceId":"synth-1","pluginId":")" + plugin_id +
                               "\"}"},
                          sandbox.environment());
    const Finished finished = korvanel.wait();
    (void)create.wait(); // answered, or cut off by the crash

    ASSERT_TRUE(WIFSIGNALED(finished.status)) << "wait status " << finished.status << ": " << finished.err;
    EXPECT_EQ(WTERMSIG(finished.status), SIGSEGV);
    EXPECT_NE(finished.err.find("[plugin-crash] plug-in \"DTP Synth\" (instance \"synth-1\") crashed in process: "
                                "SIGSEGV\n"),
              std::string::npos)
        << finished.err;
}

} // namespace
} // namespace korvanel::bootstrap
