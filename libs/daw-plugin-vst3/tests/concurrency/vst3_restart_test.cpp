// A plug-in whose latency or buses change asks for a restart from any thread;
// the host answers on its main thread, deactivating and activating the
// instance while the audio thread goes on (rendering silence meanwhile), and
// asks the latency again or reads the buses again.
#include "daw/plugin_vst3/vst3_host.hpp"

#include "daw/audio_api/fixed_midi_event_buffer.hpp"
#include "daw/testing/allocation_trap.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"
#include "outside_bundles.hpp"
#include "thread_executor.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using daw::plugin_api::PluginInstance;
using daw::plugin_api::PluginProcessBlock;
using daw::plugin_vst3::Vst3Host;
using namespace daw::plugin_vst3::testing;
using namespace std::chrono_literals;
namespace abi = daw::plugin_vst3::abi;

constexpr std::uint32_t kFrames = 64;

class Vst3Restart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.install_main_thread_executor(executor));
        auto made = host.instantiate(gain_class());
        ASSERT_TRUE(made) << made.error().display();
        instance = std::move(*made);
        ASSERT_TRUE(instance->activate(48000, kFrames));
        auto module = daw::plugin_vst3::process_module_cache()->load(test_bundle("Gain"));
        ASSERT_TRUE(module);
        set_latency = reinterpret_cast<void (*)(std::int64_t)>(
            ::dlsym((*module)->library().handle(), "dtp_test_set_latency"));
        ASSERT_NE(set_latency, nullptr);
        restart = edit_hooks("Gain").restart_component;
        ASSERT_NE(restart, nullptr);
        restart_from = reinterpret_cast<void (*)(std::int32_t, std::int32_t)>(
            ::dlsym((*module)->library().handle(), "dtp_test_restart_from"));
        hold_process = reinterpret_cast<void (*)(std::int32_t)>(
            ::dlsym((*module)->library().handle(), "dtp_test_hold_process"));
        ASSERT_NE(restart_from, nullptr);
        ASSERT_NE(hold_process, nullptr);
    }
    void TearDown() override {
        if (set_latency != nullptr) set_latency(-1);
        if (restart_from != nullptr) restart_from(0, 0);
        if (hold_process != nullptr) hold_process(0);
        // The release runs on the main thread; the executor outlives it.
        instance.reset();
        settle();
    }

    // Waits at most a second for the main thread to have run what is posted.
    void settle() { settle_within(1s); }
    void settle_within(std::chrono::nanoseconds wait) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        ASSERT_TRUE(executor->dispatch([done] { done->set_value(); }));
        ASSERT_EQ(finished.wait_for(wait), std::future_status::ready);
    }

    PluginLog log;
    std::shared_ptr<ThreadExecutor> executor = std::make_shared<ThreadExecutor>();
    Vst3Host host;
    std::unique_ptr<PluginInstance> instance;
    void (*set_latency)(std::int64_t) = nullptr;
    std::int32_t (*restart)(std::uint32_t, double, std::int32_t) = nullptr;
    void (*restart_from)(std::int32_t where, std::int32_t flags) = nullptr;
    void (*hold_process)(std::int32_t ms) = nullptr;
};

// Renders blocks of 0.25 on a thread of its own until stopped.
class AudioThread {
public:
    explicit AudioThread(PluginInstance& instance)
        : thread_([this, &instance] {
              std::vector<float> input(2 * kFrames, 0.25f), output(2 * kFrames);
              daw::transport::ProcessContext context;
              context.sample_rate = 48000;
              context.frames = kFrames;
              daw::audio_api::FixedMidiEventBuffer midi_out;
              const std::vector<daw::audio_api::TimedMidiEvent> midi;
              while (!stop_.load()) {
                  auto block = PluginProcessBlock::create(
                      context, *daw::audio_api::InputAudioBuffer::create(input, kFrames, 2),
                      *daw::audio_api::OutputAudioBuffer::create(output, kFrames, 2), midi, midi_out);
                  std::expected<void, daw::plugin_api::PluginProcessError> rendered;
                  DAW_EXPECT_NO_ALLOCATION(rendered = instance.process_audio(*block));
                  if (!rendered) failures.fetch_add(1);
                  blocks.fetch_add(1);
              }
          }) {}
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;
    ~AudioThread() {
        stop_ = true;
        thread_.join();
    }
    void wait_for_blocks(int count) const {
        const int from = blocks.load();
        while (blocks.load() < from + count) std::this_thread::yield();
    }

    std::atomic<int> failures{0};
    std::atomic<int> blocks{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Where a plug-in asks for a restart from inside its own call on the main thread.
enum RestartFrom : std::int32_t { kFromSetParamNormalized = 1, kFromDeactivate = 2 };

TEST_F(Vst3Restart, ALatencyChangeRestartsTheInstanceWhileTheAudioThreadRendersOn) {
    const auto report = instance->latency_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->samples.load(), 16u);

    // The audio thread renders all along, never failing and never allocating.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> input(2 * kFrames, 0.25f), output(2 * kFrames);
        daw::transport::ProcessContext context;
        context.sample_rate = 48000;
        context.frames = kFrames;
        daw::audio_api::FixedMidiEventBuffer midi_out;
        const std::vector<daw::audio_api::TimedMidiEvent> midi;
        while (!stop.load()) {
            auto block = PluginProcessBlock::create(context, *daw::audio_api::InputAudioBuffer::create(input, kFrames, 2),
                                                    *daw::audio_api::OutputAudioBuffer::create(output, kFrames, 2), midi,
                                                    midi_out);
            std::expected<void, daw::plugin_api::PluginProcessError> rendered;
            DAW_EXPECT_NO_ALLOCATION(rendered = instance->process_audio(*block));
            if (!rendered) failures.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    while (blocks.load() < 10) std::this_thread::yield();

    const std::size_t before = log.calls().size();
    set_latency(300);
    EXPECT_EQ(restart(0xFFFFFFFFu, 0.0, abi::kLatencyChanged), abi::kResultOk);
    settle();
    const int after_restart = blocks.load();
    while (blocks.load() < after_restart + 10) std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(report->samples.load(), 300u);
    // Others read the descriptor meanwhile: it keeps what the owner's activation found.
    EXPECT_EQ(instance->descriptor().latency_samples, 16u);
    auto calls = log.calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    const std::vector<std::string> restart_calls{"setProcessing 0", "setActive 0", "setActive 1", "getLatencySamples",
                                                 "setProcessing 1"};
    std::vector<std::string> lifecycle;
    for (const std::string& call : calls) {
        if (std::find(restart_calls.begin(), restart_calls.end(), call) != restart_calls.end()) lifecycle.push_back(call);
    }
    EXPECT_EQ(lifecycle, restart_calls);
}

TEST_F(Vst3Restart, ABusChangeReadsTheBusesAgainAndSeveralRequestsRestartOnce) {
    const std::size_t arranged = log.count("setBusArrangements in=[3] out=[3]");
    // Requests made before the main thread answers are answered together.
    std::promise<void> held;
    ASSERT_TRUE(executor->dispatch([future = held.get_future().share()] { future.wait(); }));
    EXPECT_EQ(restart(0xFFFFFFFFu, 0.0, abi::kIoChanged), abi::kResultOk);
    EXPECT_EQ(restart(0xFFFFFFFFu, 0.0, abi::kIoChanged | abi::kLatencyChanged), abi::kResultOk);
    held.set_value();
    settle();
    EXPECT_EQ(log.count("setBusArrangements in=[3] out=[3]"), arranged + 1);
    EXPECT_EQ(log.count("setActive 1"), 2u);
    EXPECT_EQ(instance->descriptor().latency_samples, 16u);
}

TEST_F(Vst3Restart, OtherFlagsAndAnInactiveInstanceRestartNothing) {
    EXPECT_EQ(restart(0xFFFFFFFFu, 0.0, abi::kParamValuesChanged), abi::kResultOk);
    settle();
    ASSERT_TRUE(instance->deactivate());
    set_latency(77);
    EXPECT_EQ(restart(0xFFFFFFFFu, 0.0, abi::kLatencyChanged), abi::kResultOk);
    settle();
    EXPECT_EQ(log.count("setActive 1"), 1u);
    // The next activation asks the latency anyway.
    ASSERT_TRUE(instance->activate(48000, kFrames));
    EXPECT_EQ(instance->latency_report()->samples.load(), 77u);
}

TEST_F(Vst3Restart, ANewStateThatChangesTheLatencyRestartsTheInstanceAndOneThatKeepsItDoesNot) {
    auto state = instance->get_state();
    ASSERT_TRUE(state) << state.error().display();
    const auto bundle = instance->get_state_bundle();
    ASSERT_TRUE(bundle) << bundle.error().display();

    ASSERT_TRUE(instance->set_state(*state));
    ASSERT_TRUE(instance->set_state_bundle(*bundle));
    settle();
    EXPECT_EQ(log.count("setActive 1"), 1u);

    // The plug-in says nothing of the change; the host asks after the state.
    set_latency(512);
    ASSERT_TRUE(instance->set_state(*state));
    settle();
    EXPECT_EQ(log.count("setActive 1"), 2u);
    EXPECT_EQ(instance->latency_report()->samples.load(), 512u);

    set_latency(1024);
    ASSERT_TRUE(instance->set_state_bundle(*bundle));
    settle();
    EXPECT_EQ(log.count("setActive 1"), 3u);
    EXPECT_EQ(instance->latency_report()->samples.load(), 1024u);
}

// The restart waits until the plug-in's call has returned: no setActive runs
// inside it (where the plug-in holds its own lock), the main thread never
// stalls on its own restart, and the new latency is read all the same.
TEST_F(Vst3Restart, ARestartAskedForInsideAPlugInCallRunsAfterTheCallReturns) {
    struct Case {
        const char* name;
        RestartFrom from;
        std::function<void()> ask;
    };
    const std::vector<Case> cases{
        {"setParamNormalized on the main thread", kFromSetParamNormalized,
         [this] {
             // A value the processor reported reaches the controller on the main thread.
             ASSERT_TRUE(instance->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 0, 0.25f));
             instance->controller_param_sync()->post_changes();
         }},
        {"the restart's own setActive(0)", kFromDeactivate,
         [this] { EXPECT_EQ(restart(0xFFFFFFFFu, 0.0, abi::kLatencyChanged), abi::kResultOk); }},
    };
    std::uint32_t latency = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t activations = log.count("setActive 1");
        restart_from(c.from, abi::kLatencyChanged);
        set_latency(++latency);
        ::testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        c.ask();
        settle(); // the job that asked
        settle(); // the restart it posted
        const auto took = std::chrono::steady_clock::now() - started;
        const std::string said = ::testing::internal::GetCapturedStderr();
        restart_from(0, 0);
        EXPECT_EQ(log.count("setActive 0 inside a plug-in call") + log.count("setActive 1 inside a plug-in call"), 0u);
        EXPECT_EQ(log.count("setActive 1"), activations + 1) << "one restart answers the request";
        EXPECT_EQ(instance->latency_report()->samples.load(), latency);
        EXPECT_EQ(said.find("restart"), std::string::npos) << said;
        EXPECT_LT(took, 1s) << "the main thread waited on its own restart";
    }
}

// Other threads read what the instance describes while restarts run (the
// user interface lists it, a creation reads its latency and buses): the
// restart leaves those fields alone and hands the new latency over in the
// report. Run under the thread sanitizer.
TEST_F(Vst3Restart, RestartsLeaveWhatOtherThreadsReadAlone) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::uint64_t seen = 0;
        while (!stop.load()) {
            const auto& descriptor = instance->descriptor();
            seen += descriptor.latency_samples + descriptor.info.capabilities.audio_input_buses +
                    descriptor.info.capabilities.event_output_buses;
            seen += instance->latency_report()->samples.load();
        }
        EXPECT_GT(seen, 0u);
    });
    for (std::int64_t latency = 20; latency < 25; ++latency) {
        set_latency(latency);
        EXPECT_EQ(restart(0xFFFFFFFFu, 0.0, abi::kIoChanged | abi::kLatencyChanged), abi::kResultOk);
        settle();
        EXPECT_EQ(instance->latency_report()->samples.load(), static_cast<std::uint32_t>(latency));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(instance->descriptor().latency_samples, 16u) << "the owner's activation";
}

// A process call that outlasts the wait keeps the restart out; it runs once
// the call has returned, and the new latency is read.
TEST_F(Vst3Restart, ARestartAProcessCallKeptOutRunsLater) {
    AudioThread audio(*instance);
    audio.wait_for_blocks(5);
    hold_process(2500);
    // The plug-in is inside its first long call once the blocks stop counting.
    const int blocks = audio.blocks.load();
    std::this_thread::sleep_for(50ms);
    ASSERT_LE(audio.blocks.load(), blocks + 1);
    set_latency(333);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(restart(0xFFFFFFFFu, 0.0, abi::kLatencyChanged), abi::kResultOk);
    settle_within(4s);
    hold_process(0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("restart delayed: a process call did not return"), std::string::npos) << said;
    EXPECT_EQ(said.find("restart skipped"), std::string::npos) << said;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (instance->latency_report()->samples.load() != 333u && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(instance->latency_report()->samples.load(), 333u);
    audio.wait_for_blocks(5);
    EXPECT_EQ(audio.failures.load(), 0);
}

// DPF's d_latency changes its latency when its parameter is automated: its
// processor reports that through a read-only output parameter (the same value
// every time), its controller hears it on the main thread and asks for the
// restart, which reads the new latency.
TEST(Vst3RestartOutside, AnAutomatedLatencyOfDLatencyIsReadAgain) {
    ASSERT_TRUE(outside_bundles_present({"d_latency.vst3"}));
    auto executor = std::make_shared<ThreadExecutor>();
    Vst3Host host;
    ASSERT_TRUE(host.install_main_thread_executor(executor));
    auto made = host.instantiate(outside_class("d_latency.vst3", "2046504473616C6374614C6400000000"));
    ASSERT_TRUE(made) << made.error().display();
    std::unique_ptr<PluginInstance> instance = std::move(*made);
    ASSERT_TRUE(instance->activate(48000, kFrames));
    const auto report = instance->latency_report();
    EXPECT_EQ(report->samples.load(), 48000u) << "1 s by default";
    {
        AudioThread audio(*instance);
        // 0.25 s of the parameter's 0 to 5 s, automated as the engine does.
        constexpr abi::ParamID kLatencySeconds = 1;
        ASSERT_TRUE(instance->set_parameter_normalized_at(kLatencySeconds, 0, 0.05f));
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (report->samples.load() != 12000u && std::chrono::steady_clock::now() < deadline) {
            audio.wait_for_blocks(2);
            // What the parameter throttle does every cycle.
            instance->controller_param_sync()->post_changes();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(report->samples.load(), 12000u);
        EXPECT_EQ(audio.failures.load(), 0);
    }
    instance.reset();
    run_queued(*executor);
}

} // namespace

