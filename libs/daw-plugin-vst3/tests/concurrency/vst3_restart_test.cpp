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
#include "thread_executor.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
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
    }
    void TearDown() override {
        if (set_latency != nullptr) set_latency(-1);
        // The release runs on the main thread; the executor outlives it.
        instance.reset();
        settle();
    }

    // Waits at most a second for the main thread to have run what is posted.
    void settle() {
        std::promise<void> done;
        ASSERT_TRUE(executor->dispatch([&done] { done.set_value(); }));
        ASSERT_EQ(done.get_future().wait_for(1s), std::future_status::ready);
    }

    PluginLog log;
    std::shared_ptr<ThreadExecutor> executor = std::make_shared<ThreadExecutor>();
    Vst3Host host;
    std::unique_ptr<PluginInstance> instance;
    void (*set_latency)(std::int64_t) = nullptr;
    std::int32_t (*restart)(std::uint32_t, double, std::int32_t) = nullptr;
};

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
    EXPECT_EQ(instance->descriptor().latency_samples, 300u);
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

} // namespace
