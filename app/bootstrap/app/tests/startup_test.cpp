/*
 * Checks how the application is put together and started: which shared state exists and in what
 * order, how commands are answered, how a failed setup step ends the process, and what a child
 * process inherits. Tests that need only the registrations look at an unbuilt builder; those that
 * need finished setup use RunningApplication, whose constructor returns once the Ready event has
 * come. Failing starts run inside death tests, because they end the process they happen in. One
 * test changes the process environment and has to put it back, since later tests in the same
 * process read it too.
 */
#include "running_application.hpp"

#include "korvanel/ara_archive_capture/ara_archive_capture.hpp"
#include "korvanel/ara_bridge/ara_bridge_host_state.hpp"
#include "korvanel/ara_bridge_host/vst3_ara_bridge_host.hpp"
#include "korvanel/ara_bridge_registry/ara_bridge_runtime_registry.hpp"
#include "korvanel/bootstrap/app_context.hpp"
#include "korvanel/bootstrap/bootstrap_runtime_handles.hpp"
#include "korvanel/bootstrap/setup_runtime.hpp"
#include "korvanel/plugin_runtime/plugin_host_state.hpp"
#include "korvanel/shell/quit_signals.hpp"

#include "daw/plugin_vst3/standalone_main_thread_executor.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable. It hands the test's own environment on
// to the spawned child.
extern char** environ;

namespace korvanel::bootstrap {
namespace {

using testing::RunningApplication;

// The 26 types that make_app_builder registers by itself, before any setup step. The order counts:
// the vectors are compared element by element, so a swapped, missing or extra entry fails just as
// a wrong name does.
const std::vector<std::string> kStaticState{"korvanel::engine_worker::Engine",
                                            "korvanel::audio_engine::AudioEngineState",
                                            "korvanel::audio_engine::AudioDeviceListCache",
                                            "korvanel::mcp::McpBridgeState",
                                            "korvanel::recovery::RecoverySessionState",
                                            "korvanel::persistence::ProjectSaveGate",
                                            "korvanel::plugin_runtime::PluginHostState",
                                            "daw::plugin_vst3::Vst3Host",
                                            "korvanel::ara_bridge::AraBridgeHostState",
                                            "korvanel::ara_bridge_registry::AraBridgeRuntimeRegistry",
                                            "korvanel::persistence::ProjectArchiveCapture",
                                            "korvanel::plugin_runtime::PluginScanState",
                                            "korvanel::plugin_runtime::PluginScanWorkerOwner",
                                            "korvanel::plugin_runtime::PluginCacheState",
                                            "korvanel::plugin_window::PluginWindowRegistry",
                                            "korvanel::plugin_runtime::PluginParamThrottleHandle",
                                            "daw::engine::MeterRegistry",
                                            "daw::engine::PanicMonitorRegistry",
                                            "korvanel::audio_recording::RecordingLatencyRegistry",
                                            "korvanel::plugin_runtime::PluginInstanceMap",
                                            "korvanel::plugin_runtime::PluginParamRegistry",
                                            "korvanel::plugin_runtime::PluginLatencyRegistry",
                                            "korvanel::audio_engine::RealMixerInputSourceFactory",
                                            "korvanel::bootstrap::BootstrapRuntimeHandles",
                                            "korvanel::mixdown_commands::MixdownState",
                                            "korvanel::library::LibraryRoots"};

TEST(Startup, RegistersTheSharedStateInItsOrderAndTheQueueDuringSetup) {
    auto builder = make_app_builder(testing::test_settings(), testing::fake_backends(testing::running_fake_output()));
    EXPECT_EQ(builder.handle().registry().registration_order(), kStaticState);

    // Setup has finished when this constructor returns, so the six types added below, 32 in all,
    // must follow the static ones in exactly this order.
    RunningApplication running;
    std::vector<std::string> after_setup = kStaticState;
    after_setup.emplace_back("daw::audio_api::MainThreadRetirementQueue<daw::plugin_host::GraveyardItem>");
    after_setup.emplace_back("daw::audio_api::MainThreadDispatcher");
    after_setup.emplace_back("korvanel::plugin_window::PluginWindowPrefsStore");
    after_setup.emplace_back("korvanel::plugin_window::PluginWindowContext");
    after_setup.emplace_back("korvanel::audio_engine::EngineConfigTransitionServices");
    after_setup.emplace_back("korvanel::menu::MenuState");
    EXPECT_EQ(running.handle().registry().registration_order(), after_setup);
    EXPECT_NE(running.handle().state<daw::plugin_vst3::Vst3Host>().main_thread_executor(), nullptr);
    // The host state hands out the one registered host, not a second one.
    EXPECT_EQ(running.handle().state<plugin_runtime::PluginHostState>().shared_host(),
              running.handle().shared_state<daw::plugin_vst3::Vst3Host>());
    // Quitting here lets the test check the exit code. The destructor quits again, but by then the
    // main thread is joined and it returns at once.
    EXPECT_EQ(running.quit_and_wait(), 0);
}

// The ARA bridge host adapts the one registered VST3 host; saves capture the
// live archives of the registered bridge registry.
TEST(Startup, TheAraBridgeHostAndTheArchiveCaptureUseTheRegisteredHostAndRegistry) {
    auto builder = make_app_builder(testing::test_settings(), testing::fake_backends(testing::running_fake_output()));
    const auto& app = builder.handle();
    // The cast on a pointer gives null when the registered host is of another type, so the
    // assertion below has to end the test before the pointer is used.
    const auto* ara_host =
        dynamic_cast<const ara_bridge_host::Vst3AraBridgeHost*>(&app.state<ara_bridge::AraBridgeHostState>().host());
    ASSERT_NE(ara_host, nullptr);
    EXPECT_EQ(ara_host->vst3_host(), app.shared_state<daw::plugin_vst3::Vst3Host>());
    EXPECT_NE(dynamic_cast<const ara_archive_capture::LiveAraArchiveCapture*>(
                  &app.state<persistence::ProjectArchiveCapture>()),
              nullptr);
}

TEST(Startup, TheCommandHandlerIsTheDispatcher) {
    RunningApplication running;
    // Gives the answer's JSON alone, without telling success from refusal. The callback writes to
    // a promise on this stack frame, which is sound because get() blocks until the answer has been
    // set.
    const auto call = [&](std::string name, std::string payload) {
        std::promise<shell::CommandOutcome> answer;
        running.handle().invoke(std::move(name), shell::JsonPayload{std::move(payload)},
                                [&](shell::CommandOutcome outcome) { answer.set_value(std::move(outcome)); });
        return answer.get_future().get().json;
    };
    // Only the first 11 characters, up to and including the colon, are compared, because the
    // modification time after them differs between machines.
    EXPECT_EQ(call("file_metadata", R"({"path":"/"})").substr(0, 11), R"({"mtimeMs":)");
    EXPECT_EQ(call("set_track_gain", R"({"trackId":"none","gainDb":-6})"), "null");
    EXPECT_EQ(call("plugin_list_available", "{}"), "[]");
    // A refusal is also JSON: a string, hence the escaped quotes around the whole message.
    EXPECT_EQ(call("reveal_in_finder", "{}"),
              "\"invalid args `path` for command `reveal_in_finder`: command reveal_in_finder missing required key path\"");
    EXPECT_EQ(call("transport_plays", "{}"), R"("Command transport_plays not found")");
    EXPECT_EQ(running.quit_and_wait(), 0);
}

// Sorted order allows equal neighbours and gaps, so 1, 2, 2, 4 would pass. Only the first and last
// numbers are fixed, and a step added at the end has to change the 21 here.
TEST(Startup, SetupStepsRunInTheirNumberedOrder) {
    std::vector<int> numbers;
    for (const SetupStep& step : setup_steps()) numbers.push_back(step.number);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 21);
}

// A child that aborts while one of its threads is inside libjack can leave the
// lock of JACK's shared metadata database held for good, and every later JACK
// client on the machine waits on it. The children of the death tests take MIDI
// from the ALSA sequencer, so none of their threads opens a JACK client.
void no_jack_client_in_this_child() { ::setenv("KORVANEL_AUDIO_BACKEND", "alsa", 1); }

// The threadsafe style runs the test binary anew for the child instead of continuing from a bare
// fork, which matters because other tests in this process start threads.
TEST(StartupDeathTest, AnExecutorAlreadyInstalledStopsTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            no_jack_client_in_this_child();
            RunningApplication running([](shell::AppBuilder& builder) {
                // This hook runs before the application is built, so the executor is already in
                // place when setup comes to install its own.
                auto& host = builder.handle().state<daw::plugin_vst3::Vst3Host>();
                (void)host.install_main_thread_executor(
                    daw::plugin_vst3::StandaloneVst3MainThreadExecutor::process_lifetime());
            });
        },
        "Failed to setup app: VST3 main-thread executor is already installed");
}

// A window shell that cannot show a menu bar.
class MenulessShell final : public shell::WindowShell {
public:
    // Succeeds, so the menu is the only thing this shell refuses.
    std::expected<void, std::string> open_main_window(const shell::AppContext&) override { return {}; }
    // The text returned here must reappear after "Failed to setup app: " in the death test's
    // expected output.
    std::expected<void, std::string> set_menu(const shell::MenuBar&) override {
        return std::unexpected(std::string("no menu bar here"));
    }
};

// Installing the menu is the last setup step; its failure ends the start.
TEST(StartupDeathTest, AMenuTheShellCannotInstallStopsTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Built by hand because RunningApplication makes its own settings and offers no way to pass in
    // another window shell.
    EXPECT_DEATH(
        {
            no_jack_client_in_this_child();
            auto settings = testing::test_settings();
            settings.windows = std::make_unique<MenulessShell>();
            shell::App app = make_app_builder(std::move(settings), testing::fake_backends(testing::running_fake_output()))
                                 .build(shell::AppContext{});
            (void)app.run({});
        },
        "Failed to setup app: no menu bar here");
}

// The exit code must be 101 from a normal exit, not a signal. The ^ and $ anchors make the pattern
// cover the whole error output, so any additional line fails the test.
TEST(StartupDeathTest, AnExceptionWhileGeneratingTheContextExitsWith101AndOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((void)build_context_on_large_stack([]() -> shell::AppContext {
                    throw std::runtime_error("asset index unreadable");
                }),
                ::testing::ExitedWithCode(101),
                "^the generated application context panicked during creation: asset index unreadable\n$");
}

TEST(Startup, TheContextIsGeneratedOnAThreadWithAnEightMebibyteStack) {
    // Written on the generating thread and read here after the call has returned its context. It
    // starts at 0, so a callback that never stored a size cannot pass the check below.
    std::size_t stack_bytes = 0;
    const auto context = build_context_on_large_stack([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_bytes);
        pthread_attr_destroy(&attributes);
        return generate_context(std::filesystem::path("/opt/korvanel/share/korvanel"));
    });
    // A lower bound rather than equality, since the system may give a thread more stack than was
    // asked for.
    EXPECT_GE(stack_bytes, kContextStackBytes);
    EXPECT_EQ(context.window_label, "main");
    EXPECT_EQ(context.start_page, "index.html");
    EXPECT_EQ(context.asset_dir, "/opt/korvanel/share/korvanel/ui");
}

// Each entry in the folder is named after a descriptor number. When a process lists itself, the
// set also holds the descriptor that the listing has open. A process that no longer exists makes
// the iterator throw.
std::set<int> open_descriptors(pid_t pid) {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        fds.insert(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

// A child started while the application runs (as the plug-in scanner starts
// its probes) inherits none of the descriptors the application opened. The
// MIDI layer is kept off JACK here: the JACK client library opens its sockets
// without close-on-exec (the scanner closes every inherited descriptor itself).
TEST(Startup, AChildOfTheRunningApplicationInheritsOnlyTheStandardStreams) {
    // The value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned. An empty optional records that the variable was not set at all.
    const char* forced = std::getenv("KORVANEL_AUDIO_BACKEND");
    const std::optional<std::string> was_forced = forced ? std::optional<std::string>(forced) : std::nullopt;
    ::setenv("KORVANEL_AUDIO_BACKEND", "alsa", 1);
    // Puts the variable back on every way out, including a failed ASSERT. It is declared before
    // the application and therefore destroyed after it, so the application sees "alsa" for its
    // whole life.
    struct Restore {
        std::optional<std::string> value;
        ~Restore() { value ? (void)::setenv("KORVANEL_AUDIO_BACKEND", value->c_str(), 1) : (void)::unsetenv("KORVANEL_AUDIO_BACKEND"); }
    } restore{was_forced};
    // Taken before the application starts, so descriptors the test runner already held are not
    // blamed on it.
    const std::set<int> before = open_descriptors(::getpid());
    RunningApplication running;
    const shell::QuitSignalWatcher quit_signals([handle = running.handle()] { handle.quit(); });
    auto subscription = running.handle().events().subscribe();
    ASSERT_TRUE(running.handle().tasks().spawn([](const shell::TaskToken&) {}));
    std::set<int> opened;
    for (int fd : open_descriptors(::getpid())) {
        if (!before.contains(fd)) opened.insert(fd);
    }
    // With nothing opened, the leak check at the end would pass without proving anything.
    EXPECT_FALSE(opened.empty()) << "the quit signal pipe at least";

    // Sleeps far longer than the wait below, roughly 2 seconds at 2000 tries of 1 ms, so the child
    // is still alive when its descriptors are read.
    const char* argv[] = {"/bin/sleep", "30", nullptr};
    pid_t child = -1;
    // No file actions are passed, so the child keeps every descriptor that is not marked
    // close-on-exec.
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    std::set<int> inherited;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        // Close-on-exec descriptors vanish only when the new program is loaded, so an earlier
        // listing could show false leaks. The link holds the resolved path, hence /usr/bin
        // although /bin/sleep was started. A failed read gives an empty path and another try.
        std::error_code error;
        // Wait until the child has become `sleep` (its descriptors are final then).
        if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == "/usr/bin/sleep") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    inherited = open_descriptors(child);
    ::kill(child, SIGKILL);
    // Reaps the killed child, so no zombie is left behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : inherited) {
        // Suppose 0, 1, 2 and 5 were open before and the application opened 7: a child holding 5
        // passes both checks, while one holding 7 fails both. The second check also catches a
        // descriptor that is in neither set.
        EXPECT_FALSE(opened.contains(fd)) << "descriptor " << fd << " of the application leaked into the child";
        EXPECT_TRUE(fd <= 2 || before.contains(fd)) << "descriptor " << fd;
    }
    EXPECT_EQ(running.quit_and_wait(), 0);
}

} // namespace
} // namespace korvanel::bootstrap
