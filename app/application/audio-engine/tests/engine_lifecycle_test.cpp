/*
 * Starts, tears down and restarts the audio engine over fake devices that render only when a test
 * pumps them. The tests take the old engine out of the state and hand it to the restart, which
 * closes the plug-in windows, clears what belonged to the old runtime and returns an engine on the
 * new device; a reseed then sends that engine the stored metronome. The restart fixture first
 * fills the state, the panic monitors and the input hub, so that finding them empty later proves a
 * clearing. Old plug-ins die only when the manual dispatcher runs, so destroy counts are read
 * around that call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"
#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/source_ids.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "korvanel/audio_engine/effect_owner_list.hpp"
#include "korvanel/audio_engine/engine_restart.hpp"
#include "korvanel/audio_engine/engine_start.hpp"
#include "korvanel/audio_engine/runtime_generation_guard.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/audio_engine/testing/master_routing.hpp"
#include "korvanel/audio_engine/testing/recording_restart_services.hpp"

namespace korvanel::audio_engine {
namespace {

using daw::audio_device::FakeAudioBackend;
using testing::CallJournal;
using testing::fake_backend_with_output;
using testing::RecordingRestartServices;
namespace MC = daw::engine;

// The lambda shares ownership of the one fake and hands out that same object on each call, so a
// test can pump the very device the engine opened.
AudioBackendFactory factory_over(std::shared_ptr<FakeAudioBackend> fake) {
    return [fake]() -> std::expected<std::shared_ptr<daw::audio_device::AudioBackend>, daw::audio_api::AudioError> {
        return std::shared_ptr<daw::audio_device::AudioBackend>(fake);
    };
}

using testing::master_to_main;

// One engine and its fake device, as the restart sees them.
struct FakeDevice {
    // Must stay above the runtime: members are initialised in declaration order, and the runtime's
    // initialiser reads this pointer.
    std::shared_ptr<FakeAudioBackend> backend;
    SystemAudioEngineDeviceRuntime runtime;

    explicit FakeDevice(std::uint32_t rate = 48'000)
        : backend(fake_backend_with_output(rate)), runtime(factory_over(backend)) {}

    // Renders `frames` in blocks of 256 and returns the left channel.
    std::vector<float> render_left(const daw::audio_device::AudioDeviceId& device, std::size_t frames) {
        // Whole blocks are rendered, so the result is rounded up to a multiple of 256 frames:
        // asking for 300 would return 512.
        std::vector<float> left;
        // 256 frames of two interleaved channels; the left samples sit at the even indexes.
        std::vector<float> block(512);
        while (left.size() < frames) {
            // Cleared before each pump, so that samples the engine doesn't write read as silence
            // and not as the block before.
            std::ranges::fill(block, 0.0f);
            // A non-fatal check, as gtest's ASSERT macros can't be used in a function that returns
            // a value. The loop still ends after a failure, because each pass adds 256 samples.
            EXPECT_EQ(backend->pump(device, 256, block), 1u);
            for (std::size_t i = 0; i < 256; ++i) left.push_back(block[2 * i]);
        }
        return left;
    }
};

// Where the second click starts: the first sounding frame after the opening
// click (2400 frames long), less one, as a click opens on a zero sample.
std::optional<std::size_t> second_click_start(const std::vector<float>& left) {
    // Skipping the length of one click steps over the click at frame 0. With a beat at frame 22050
    // the first non-zero sample is 22051, and 22050 is returned; silence to the end gives nullopt.
    for (std::size_t i = daw::engine::Metronome::kClickFrames; i < left.size(); ++i) {
        if (left[i] != 0.0f) return i - 1;
    }
    return std::nullopt;
}

// A back end with one default stereo input "card".
std::shared_ptr<FakeAudioBackend> fake_input_backend() {
    auto backend = std::make_shared<FakeAudioBackend>();
    daw::audio_device::FakeDevice card;
    card.info.id = daw::audio_device::AudioDeviceId{"card"};
    card.info.max_channels = 2;
    card.info.direction = daw::audio_device::AudioDeviceDirection::Input;
    card.info.is_default = true;
    backend->add_device(std::move(card));
    return backend;
}

// One tempo point at beat 0 holds for all four beats: at 120 bpm a beat lasts half a second, which
// is 22050 frames at 44100 Hz.
MetronomeArguments four_beats_at_120() {
    MetronomeArguments arguments;
    arguments.enabled = true;
    arguments.tempo_map = std::vector<daw::transport::TempoPoint>{{0.0, 120.0}};
    arguments.total_beats = 4.0;
    return arguments;
}

TEST(StartDefault, StartsTheDefaultOutputOnceAndCountsTheStart) {
    AudioEngineState state;
    FakeDevice device(44'100);
    // A leftover entry from before the start; the start must empty the map, as checked below.
    state.last_input_per_track()->store({{"t1", MixerInputBuildSpec{TrackOutputInputSpec{"t0"}}}});
    ASSERT_TRUE(start_default(state, device.runtime));
    EXPECT_EQ(state.engine_epoch(), 1u);
    EXPECT_TRUE(state.last_input_per_track()->copy().empty());
    EXPECT_EQ(state.engine_sample_rate(), 44'100u);
    state.with_engine([](const AudioEngine* engine) {
        ASSERT_NE(engine, nullptr);
        // The request stays as it was asked for, 48000 Hz, while the state reports the 44100 Hz
        // the device really runs at.
        EXPECT_EQ(engine->requested_config(), (DeviceConfig{48'000, 512, 2}));
    });
}

// The back end has no device at all, so the default output can't be found. The start puts its own
// prefix before the engine's error; the failed restart further down shows the same error without
// it.
TEST(StartDefault, AFailedStartReportsTheEngineErrorAndLeavesTheEpoch) {
    AudioEngineState state;
    auto empty = std::make_shared<FakeAudioBackend>();
    SystemAudioEngineDeviceRuntime runtime(factory_over(empty));
    auto started = start_default(state, runtime);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "audio engine start failed: audio device not found: default-output");
    EXPECT_EQ(state.engine_epoch(), 0u);
    EXPECT_EQ(state.with_engine([](const AudioEngine* engine) { return engine; }), nullptr);
}

// Byte order puts capitals before small letters, and a prefix before the longer name: "B" (0x42),
// then "a" (0x61), "ab" and "b". A locale-aware sort could place "B" next to "b".
TEST(EffectOwnerList, OwnersAreSortedByBytes) {
    Guarded<AudioSourceRegistry> sources;
    for (const char* track : {"b", "a", "B", "ab"}) sources.value.register_track_input(track, AudioSourceId{7});
    EXPECT_EQ(sorted_effect_owners(sources), (std::vector<std::string>{"B", "a", "ab", "b"}));
}

// A running engine whose old runtime holds a plug-in on the master, a clip,
// an input and a capture ring; the restart opens a second fake device.
class RestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The queue works through the manual dispatcher, so whatever is retired stays alive until
        // a test calls run_all.
        state.set_retirement_queue(daw::engine::PluginRetirementQueue::create(dispatcher));
        ASSERT_TRUE(start_default(state, first.runtime));
        auto plugin = daw::plugin_api::testing::FakePlugin::make();
        // Taken before the plug-in is moved away; the probe is shared and can still be read once
        // the plug-in is destroyed.
        plugin_probe = plugin->probe();
        ASSERT_TRUE(state.send(MC::MasterCommand::AppendPluginSlot{0, true, daw::engine::kMasterBusSourceId,
                                                                   std::move(plugin)}));
        // One block is pumped after the send, so the audio callback has run with the plug-in
        // command before a test begins.
        state.with_engine([&](AudioEngine* engine) { (void)first.render_left(engine->resolved_device_id(), 256); });

        state.register_clip_source("clip", "drums", AudioSourceId{11});
        state.register_track_input_source("vox", AudioSourceId{12});
        state.last_input_per_track()->store({{"vox", MixerInputBuildSpec{NoInputSpec{}}}});
        panic_monitors.register_instance("fx", "drums", "Fake", {});
        // No device is named, so the ring opens on the default input, the fake "card", for two
        // channels from channel 0.
        ASSERT_TRUE(inputs.acquire_capture_ring("vox", {std::nullopt, 0, 2}));
        ASSERT_EQ(inputs.hub()->hub.active_keys_snapshot().size(), 1u);
    }

    // Engines dropped by the test queued their runtimes for the main thread.
    void TearDown() override {
        (void)state.take_engine();
        // Runs after the state's engine has been dropped, so that whatever this drop queued is run
        // too, before the fixture's members are destroyed.
        dispatcher->run_all();
    }

    // The restart works on the fixture's own state, monitors and inputs, which is where the tests
    // look for its effects. The window batch may be null, in which case no commit is journalled.
    RuntimeTeardown teardown(std::unique_ptr<WindowRetirementBatch> windows) {
        return {std::move(windows), services, state, panic_monitors, inputs};
    }

    // Declared first and so destroyed last, after the state and the devices.
    std::shared_ptr<daw::audio_api::testing::ManualMainThreadDispatcher> dispatcher =
        std::make_shared<daw::audio_api::testing::ManualMainThreadDispatcher>();
    AudioEngineState state;
    FakeDevice first;
    // A rate other than the first device's 48000 Hz tells the tests which device the new engine
    // runs on.
    FakeDevice second{44'100};
    RecordingRestartServices services;
    daw::engine::PanicMonitorRegistry panic_monitors;
    std::shared_ptr<daw::plugin_api::testing::FakePluginProbe> plugin_probe;
    RealMixerInputSourceFactory inputs{
        std::make_shared<GuardedInputRingHub>(daw::audio_graph::InputRingHub(fake_input_backend(), 48'000))};
};

TEST_F(RestartTest, ClosesTheWindowsBeforeThePluginsDieAndReleasesThemOnTheMainThread) {
    // 99 is a count the single plug-in can't reach, so a commit callback that never ran fails the
    // check for 0.
    std::uint64_t destroyed_at_commit = 99;
    services.on_commit = [&] { destroyed_at_commit = plugin_probe->destroy_calls.load(); };
    // The guard notes the generation and epoch of this moment, like a clip request begun before
    // the restart, and must be refused after it.
    const RuntimeGenerationGuard clip_request(state);
    const std::uint64_t generation = state.project_runtime_generation();
    const std::uint64_t epoch = state.engine_epoch();

    auto windows = services.prepare_window_retirement();
    ASSERT_TRUE(windows);
    auto restarted = restart_after_runtime_teardown(state.take_engine(), teardown(std::move(*windows)),
                                                    default_output_request(), second.runtime);
    ASSERT_TRUE(restarted) << restarted.error().display();
    EXPECT_EQ(destroyed_at_commit, 0u) << "the windows closed while the plug-in lived";
    // The restart has returned, yet the plug-in lives on: its destruction is only queued, and the
    // next call to the dispatcher carries it out.
    EXPECT_EQ(plugin_probe->destroy_calls.load(), 0u) << "the old mixer waits for the main thread";
    EXPECT_GT(dispatcher->run_all(), 0u);
    EXPECT_EQ(plugin_probe->destroy_calls.load(), 1u);

    // The first entry comes from the test's own prepare call, the others from the restart. The
    // comparison fixes their order as well as their presence.
    EXPECT_EQ(services.journal()->calls(),
              (std::vector<std::string>{"windows prepared", "windows committed",
                                        "parameters cleared", "latencies cleared", "instance entries cleared",
                                        "effect chains cleared", "midi processor chains cleared",
                                        "empty delay table sent"}));
    EXPECT_TRUE(panic_monitors.entries().empty());
    EXPECT_EQ(state.project_runtime_generation(), generation + 1);
    EXPECT_TRUE(state.audio_source_ids_for_track("drums").empty());
    EXPECT_TRUE(state.audio_source_ids_for_track("vox").empty());
    EXPECT_FALSE(state.clip_source_id("clip"));
    // The source ids of both tracks are gone, but their effect owners outlive the teardown.
    EXPECT_TRUE(state.track_effect_owner_for_track("drums"));
    EXPECT_TRUE(state.track_effect_owner_for_track("vox"));
    EXPECT_TRUE(state.last_input_per_track()->copy().empty());
    EXPECT_TRUE(inputs.hub()->hub.active_keys_snapshot().empty()) << "capture rings released";
    // The generation has moved on by one and the epoch hasn't: the restart hands the new engine to
    // its caller and leaves the epoch alone.
    EXPECT_EQ(clip_request.lock_current().error(), (Superseded{generation, generation + 1, epoch, epoch}));
    EXPECT_EQ((*restarted)->device_config().sample_rate, 44'100u);
}

TEST_F(RestartTest, WithoutAnOldEngineOrWindowsEverythingIsStillCleared) {
    // Held to the end of the test body, so the old engine is still alive during the restart.
    // TearDown runs after that and empties the queue it leaves.
    auto old = state.take_engine(); // dropped by the caller elsewhere
    const std::uint64_t generation = state.project_runtime_generation();
    auto restarted = restart_after_runtime_teardown(nullptr, teardown(nullptr), default_output_request(), second.runtime);
    ASSERT_TRUE(restarted);
    // Neither window entry appears, since nothing was prepared and the batch is null; the other
    // steps keep the order of the full restart.
    EXPECT_EQ(services.journal()->calls(),
              (std::vector<std::string>{"parameters cleared", "latencies cleared",
                                        "instance entries cleared", "effect chains cleared",
                                        "midi processor chains cleared", "empty delay table sent"}));
    EXPECT_TRUE(panic_monitors.entries().empty());
    EXPECT_EQ(state.project_runtime_generation(), generation + 1);
    EXPECT_TRUE(state.audio_source_ids_for_track("drums").empty());
    EXPECT_TRUE(inputs.hub()->hub.active_keys_snapshot().empty());
}

// The new device can't be opened, yet the old runtime is still cleared and its plug-in destroyed
// once the dispatcher runs. A failure therefore leaves no old engine to go back to.
TEST_F(RestartTest, AFailedOpenStillTearsDownAndReportsTheEngineError) {
    auto nothing = std::make_shared<FakeAudioBackend>();
    SystemAudioEngineDeviceRuntime runtime(factory_over(nothing));
    auto restarted = restart_after_runtime_teardown(state.take_engine(), teardown(nullptr), default_output_request(),
                                                    runtime);
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error().display(), "audio device not found: default-output");
    EXPECT_TRUE(state.audio_source_ids_for_track("drums").empty());
    dispatcher->run_all();
    EXPECT_EQ(plugin_probe->destroy_calls.load(), 1u);
}

TEST_F(RestartTest, TheStoredMetronomeIsResentAtTheNewEnginesRate) {
    // Stored while the old engine runs; the settings must survive the teardown for the reseed to
    // send them on.
    ASSERT_TRUE(state.configure_metronome(four_beats_at_120()));
    auto restarted = restart_after_runtime_teardown(state.take_engine(), teardown(nullptr), default_output_request(),
                                                    second.runtime);
    ASSERT_TRUE(restarted);
    AudioEngine& engine = **restarted;
    auto [routing, ports] = master_to_main();
    ASSERT_TRUE(engine.apply_output_routing(std::move(routing), std::move(ports)));
    ASSERT_TRUE(reseed_started_engine_project_runtime(state, engine, nullptr));
    ASSERT_TRUE(engine.send_transport(MC::MasterCommand::TransportPlay{0}));
    // 96 blocks of 256. That covers beat 1 at 44100 Hz (frame 22050) and also at 48000 Hz (frame
    // 24000), so a click timed at the old rate would be found and reported at the wrong frame.
    const std::vector<float> left = second.render_left(engine.resolved_device_id(), 24'576);
    // Sample 1 is read because a click's sample 0 is zero.
    EXPECT_NE(left[1], 0.0f) << "the first beat";
    EXPECT_EQ(second_click_start(left), 22'050u) << "beat 1 at 120 bpm and 44100 Hz";
}

TEST(Reseed, WithoutAStoredMetronomeOnlyTheRuntimeIsSent) {
    AudioEngineState state;
    FakeDevice device;
    ASSERT_TRUE(start_default(state, device.runtime));
    state.with_engine([&](AudioEngine* engine) {
        auto [routing, ports] = master_to_main();
        ASSERT_TRUE(engine->apply_output_routing(std::move(routing), std::move(ports)));
        ASSERT_TRUE(reseed_started_engine_project_runtime(state, *engine, nullptr));
        ASSERT_TRUE(engine->send_transport(MC::MasterCommand::TransportPlay{0}));
        // 16 blocks, longer than the 2400 frames of a click at beat 0, so a metronome that was on
        // would be heard here.
        const std::vector<float> left = device.render_left(engine->resolved_device_id(), 4'096);
        EXPECT_TRUE(std::ranges::all_of(left, [](float s) { return s == 0.0f; })) << "a silent metronome";
    });
}

} // namespace
} // namespace korvanel::audio_engine
