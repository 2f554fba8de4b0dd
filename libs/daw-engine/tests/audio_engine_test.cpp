// The engine handle on the fake back end: what a start opens and reports, how
// the given routing reaches the first plan, what a dead stream refuses, long
// and loading device blocks, the transport path's clock position, allocation
// in the callback, where dropping the engine releases what the audio thread
// held, and that it counts the retirements the main thread waits for.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"
#include "daw/core/thread_name.hpp"
#include "daw/engine/source_ids.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "engine_rig.hpp"
#include "fake_device_engine.hpp"

namespace daw::engine {
namespace {

using namespace testing;
using MC = MasterCommand;
using audio_device::DeviceConfig;
using plugin_api::testing::FakePlugin;

// Whether channel `channel` of every frame of `device` holds `value`.
bool channel_holds(std::span<const float> device, std::size_t channels, std::size_t channel, float value) {
    for (std::size_t at = channel; at < device.size(); at += channels) {
        if (std::abs(device[at] - value) > 1e-6f) return false;
    }
    return true;
}

TEST(AudioEngine, StartOpensOnTheOwnerThreadAndTakesTheRateTheStreamOpenedWith) {
    auto backend = std::make_shared<FakeAudioBackend>();
    audio_device::FakeDevice device = audio_device::fake_output_device("Fake Out", 2, {{2, 44'100, 44'100, std::nullopt}}, true);
    device.buffer_frames = 128;
    backend->add_device(std::move(device));
    ::testing::internal::CaptureStderr();
    auto started = AudioEngine::start_with_backend_and_device_selection(
        backend, audio_device::AudioDeviceId{"asked-for"}, std::nullopt, {48'000, 1024, 2}, {48'000, 512, 2}, {},
        audio_api::OutputPortTable{});
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << started.error().display();
    AudioEngine& engine = **started;

    ASSERT_EQ(backend->output_stream_requests().size(), 1u);
    EXPECT_EQ(backend->output_stream_requests()[0].thread_role, "daw-output-stream");
    EXPECT_EQ(backend->output_stream_requests()[0].config, (DeviceConfig{48'000, 512, 2}));
    EXPECT_EQ(engine.engine_sample_rate(), 44'100u);
    EXPECT_EQ(engine.clock()->sample_rate(), 44'100u);
    EXPECT_EQ(engine.device_config(), (DeviceConfig{44'100, 128, 2})) << "the buffer the callback receives";
    EXPECT_EQ(engine.requested_config(), (DeviceConfig{48'000, 1024, 2}));
    EXPECT_EQ(engine.requested_device_id(), audio_device::AudioDeviceId{"asked-for"});
    EXPECT_EQ(engine.resolved_device_id().value, "name:v1:out:Fake Out");
    EXPECT_TRUE(engine.stream_alive());
    EXPECT_EQ(engine.last_master_gain(), 1.0f);
    EXPECT_EQ(engine.last_midi_generation(), 0u);
    EXPECT_EQ(engine.clock()->state(), ClockState::Stopped);
}

TEST(AudioEngine, AFailedOpenFailsTheStartWithItsError) {
    auto backend = std::make_shared<FakeAudioBackend>(); // no device at all
    auto started = AudioEngine::start_with_backend_and_device_selection(backend, std::nullopt, std::nullopt,
                                                                        {48'000, 512, 2}, {48'000, 512, 2}, {},
                                                                        audio_api::OutputPortTable{});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().display().starts_with("audio device not found")) << started.error().display();
}

// With a device to open the routing is in the first plan; without one the
// first plan routes nothing and the routing follows through the ring, so the
// first block retires the empty routing plan. Both end on the same channels.
TEST(AudioEngine, TheGivenRoutingReachesTheFirstPlanOrFollowsThroughTheRing) {
    for (const bool by_id : {true, false}) {
        SCOPED_TRACE(by_id ? "device to open given" : "system default");
        FakeDeviceEngine rig({.channels = 4, .open_device_by_id = by_id}, master_route(2, 3));
        ASSERT_TRUE(rig.started());
        EXPECT_EQ(rig.engine().output_routing().size(), 1u);
        EXPECT_EQ(rig.engine().output_port_table(), master_route(2, 3).ports);
        rig.send(MC::AddSource{7000_id, constant("dc", 0.25f)});
        DAW_EXPECT_NO_ALLOCATION(rig.pump_blocks(4));
        EXPECT_EQ(count_kind(rig.engine().take_graveyard_items(), GraveyardItem::Kind::HardwareRoutingPlan),
                  by_id ? 0u : 1u);
        const auto device = rig.pump(256);
        EXPECT_TRUE(channel_holds(device, 4, 0, 0.0f));
        EXPECT_TRUE(channel_holds(device, 4, 1, 0.0f));
        EXPECT_TRUE(channel_holds(device, 4, 2, 0.25f));
        EXPECT_TRUE(channel_holds(device, 4, 3, 0.25f));
    }
}

TEST(AudioEngine, ADeadStreamRefusesPluginStateAndOnlyRemembersARouting) {
    FakeDeviceEngine rig({}, std::nullopt);
    ASSERT_TRUE(rig.started());
    rig.backend().fail_streams(rig.device_id());
    EXPECT_FALSE(rig.engine().stream_alive());

    const plugin_host::PluginControlTarget slot{kMasterBusSourceId, plugin_host::PluginControlTarget::SlotKind::Effect, 0};
    const auto refusal = [](const auto& request) { return request ? std::string() : request.error().display(); };
    EXPECT_EQ(refusal(rig.engine().set_plugin_state(slot, {1, 2, 3})), "audio engine not started");
    EXPECT_EQ(refusal(rig.engine().get_plugin_state(slot)), "audio engine not started");
    EXPECT_EQ(refusal(rig.engine().get_plugin_controller_state(slot)), "audio engine not started");
    EXPECT_EQ(refusal(rig.engine().get_plugin_state_bundle(slot)), "audio engine not started");

    mixer::LogicalOutputRouting routing{{mixer::LogicalOutputSource::track("t1"), core::OutputPortId{"main"}}};
    const mixer::RenderPlanCompiler before = rig.engine().compiler_snapshot();
    ASSERT_TRUE(rig.engine().apply_output_routing(routing, master_route().ports));
    EXPECT_EQ(rig.engine().output_routing().size(), 1u);
    EXPECT_EQ(rig.engine().output_routing()[0].source.track_id, "t1");
    EXPECT_TRUE(rig.engine().compiler_snapshot() == before) << "nothing was sent";
}

TEST(AudioEngine, PluginStateGoesToTheControlWorkerAtTheLastMidiGeneration) {
    FakeDeviceEngine rig({.driver = audio_device::FakeOutputDriver::Thread});
    ASSERT_TRUE(rig.started());
    rig.send(MC::AppendPluginSlot{0, true, kMasterBusSourceId, FakePlugin::make({.has_controller = true})});
    rig.send_transport(MC::AdvanceMidiEpoch{4});
    EXPECT_EQ(rig.engine().last_midi_generation(), 4u);
    const plugin_host::PluginControlTarget slot{kMasterBusSourceId, plugin_host::PluginControlTarget::SlotKind::Effect, 0};
    auto written = rig.engine().set_plugin_state(slot, {1, 2, 3});
    ASSERT_TRUE(written) << written.error().display();
    const auto answer = written->wait_timeout(std::chrono::seconds(10));
    EXPECT_TRUE(answer.has_value()) << answer.error().display();

    // The three reads go to the same slot and see the state just written.
    auto component = rig.engine().get_plugin_state(slot);
    ASSERT_TRUE(component) << component.error().display();
    EXPECT_EQ(component->wait_timeout(std::chrono::seconds(10)), (plugin_host::StateBytes{1, 2, 3}));
    auto controller = rig.engine().get_plugin_controller_state(slot);
    ASSERT_TRUE(controller) << controller.error().display();
    const auto controller_state = controller->wait_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(controller_state) << controller_state.error().display();
    EXPECT_EQ(*controller_state, std::optional<plugin_host::StateBytes>(plugin_host::StateBytes{}));
    auto bundle = rig.engine().get_plugin_state_bundle(slot);
    ASSERT_TRUE(bundle) << bundle.error().display();
    const auto both = bundle->wait_timeout(std::chrono::seconds(10));
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ(both->component_state, (plugin_host::StateBytes{1, 2, 3}));
}

TEST(AudioEngine, LastMasterGainIsTheLastOneQueued) {
    FakeDeviceEngine rig({}, std::nullopt);
    ASSERT_TRUE(rig.started());
    rig.send(MC::SetMasterGain{0.25f});
    rig.send(MC::SetMasterGain{0.5f});
    EXPECT_EQ(rig.engine().last_master_gain(), 0.5f);
    for (int i = 0; i < 54; ++i) rig.send(MC::SetTrackMute{true, 7000_id});
    EXPECT_FALSE(rig.engine().send(MC::SetMasterGain{2.0f}));
    EXPECT_EQ(rig.engine().last_master_gain(), 0.5f) << "a refused gain was never queued";
}

TEST(AudioEngine, TheTransportPathStoresItsPositionOnlyWhenTheCommandIsQueued) {
    FakeDeviceEngine rig({}, std::nullopt);
    ASSERT_TRUE(rig.started());
    SharedAudioClock& clock = *rig.engine().clock();
    rig.send_transport(MC::TransportPlay{66'150}, 66'150);
    EXPECT_EQ(clock.position(), 66'150u) << "readers see it before the audio thread applies it";
    for (int i = 0; i < 63; ++i) rig.send_transport(MC::TransportPause{});
    auto refused = rig.engine().send_transport(MC::TransportSeek{10}, 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(clock.position(), 66'150u);
    rig.pump_blocks(1);
    EXPECT_EQ(clock.state(), ClockState::Paused);
    EXPECT_EQ(clock.position(), 66'150u);
    ASSERT_TRUE(rig.engine().send_transport(std::move(refused.error().command), 10));
    EXPECT_EQ(clock.position(), 10u);
}

// Device blocks above 4096 frames are rendered in pieces: they sound over
// their whole length and a playing clock advances by exactly their length.
TEST(AudioEngine, LongDeviceBlocksSoundThroughAndAdvanceThePlayingClock) {
    for (const std::uint32_t frames : {5000u, 8192u}) {
        SCOPED_TRACE(frames);
        FakeDeviceEngine rig;
        ASSERT_TRUE(rig.started());
        rig.send(MC::AddSource{7000_id, constant("dc", 0.25f)});
        rig.send_transport(MC::TransportPlay{1000});
        DAW_EXPECT_NO_ALLOCATION(rig.pump_blocks(2));
        const std::uint64_t before = rig.engine().clock()->position();
        std::span<const float> device;
        DAW_EXPECT_NO_ALLOCATION(device = rig.pump(frames));
        EXPECT_EQ(rig.engine().clock()->position(), before + frames);
        EXPECT_TRUE(channel_holds(device, 2, 0, 0.25f));
        EXPECT_TRUE(channel_holds(device, 2, 1, 0.25f));
    }
}

// A latent source makes the plain one run through a delay line. A seek
// applied while loading clears the line's tail, so when playing resumes the
// plain source comes back only after the latency; without the seek it never left.
TEST(AudioEngine, LoadingBlocksAreSilentAndASeekInThemResetsTheTransportState) {
    constexpr std::uint32_t kLatency = 64;
    for (const bool seek : {false, true}) {
        SCOPED_TRACE(seek ? "seek while loading" : "no seek");
        FakeDeviceEngine rig;
        ASSERT_TRUE(rig.started());
        rig.send(MC::AddSource{7000_id, constant("latent", 0.5f, kLatency)});
        rig.send(MC::AddSource{7001_id, constant("plain", 0.25f)});
        rig.send_transport(MC::TransportPlay{0});
        DAW_EXPECT_NO_ALLOCATION(rig.pump_blocks(4));
        ASSERT_TRUE(channel_holds(rig.pump(256), 2, 0, 0.75f));

        SharedAudioClock& clock = *rig.engine().clock();
        clock.set_state(ClockState::Loading);
        if (seek) rig.send_transport(MC::TransportSeek{777});
        const std::uint64_t position = seek ? 777 : clock.position();
        for (int i = 0; i < 2; ++i) {
            std::span<const float> device;
            DAW_EXPECT_NO_ALLOCATION(device = rig.pump(256));
            EXPECT_TRUE(channel_holds(device, 2, 0, 0.0f));
            EXPECT_EQ(clock.position(), position);
        }
        EXPECT_EQ(clock.state(), ClockState::Loading) << "a seek keeps the state";

        clock.set_state(ClockState::Playing);
        const auto device = rig.pump(256);
        EXPECT_TRUE(channel_holds(device.first(2 * kLatency), 2, 0, seek ? 0.5f : 0.75f));
        EXPECT_TRUE(channel_holds(device.subspan(2 * kLatency), 2, 0, 0.75f));
    }
}

// Sixteen sources with their meters, the master meter and a playing
// metronome: once set up, a thousand device blocks neither allocate nor free.
TEST(AudioEngine, PumpedBlocksOfAMeteredSessionNeverAllocate) {
    FakeDeviceEngine rig;
    ASSERT_TRUE(rig.started());
    std::vector<std::shared_ptr<mixer::Meter>> meters;
    for (std::uint64_t i = 0; i < 16; ++i) {
        const core::AudioSourceId id{7000 + i};
        rig.send(MC::AddSource{id, constant("source " + std::to_string(i), 0.01f)});
        meters.push_back(std::make_shared<mixer::Meter>());
        rig.send(MC::RegisterSourceMeter{id, meters.back()});
    }
    auto master_meter = std::make_shared<mixer::Meter>();
    rig.send(MC::SetMasterMeter{master_meter});
    rig.send(MC::ConfigureMetronome{true, 4, 120.0f, true, nullptr});
    rig.send_transport(MC::TransportPlay{0});
    DAW_EXPECT_NO_ALLOCATION(rig.pump_blocks(2));
    {
        daw::testing::ExpectNoAllocation guard;
        daw::testing::RealtimeSection realtime;
        for (int i = 0; i < 1000; ++i) (void)rig.pump(256);
    }
    EXPECT_GT(master_meter->peek().peak_left, 0.16f) << "sources and clicks reach the master";
    for (const auto& meter : meters) EXPECT_GT(meter->peek().peak_left, 0.0f);
    EXPECT_EQ(rig.engine().clock()->position(), 1002u * 256);
}

// Where an object was destroyed: the thread and its role.
struct DestroyedOn {
    std::mutex mutex;
    std::optional<std::thread::id> thread;
    std::string role;
};

// Notes its destruction in `DestroyedOn`. Captured by a fake plug-in's
// process function, it goes when the plug-in goes.
struct DestructionNote {
    std::shared_ptr<DestroyedOn> where;
    ~DestructionNote() {
        std::lock_guard lock(where->mutex);
        where->thread = std::this_thread::get_id();
        where->role = core::current_thread_role();
    }
};

std::unique_ptr<FakePlugin> noting_plugin(const std::shared_ptr<DestroyedOn>& where) {
    plugin_api::testing::FakePluginOptions options;
    options.process = [note = std::make_shared<DestructionNote>(DestructionNote{where}),
                       pass = FakePlugin::pass_through()](plugin_api::PluginProcessBlock& block) { return pass(block); };
    return FakePlugin::make(std::move(options));
}

// The audio thread's mixer holds a plug-in on the master and the graveyard
// one more that was removed. Another thread drops the engine, whose stream
// runs on its own thread. Both plug-ins are released on the main thread when
// a retirement queue was given, else on the dropping thread; never on the
// stream's thread.
TEST(AudioEngine, DroppingTheEngineReleasesTheAudioThreadsObjectsOffTheStreamThread) {
    for (const bool with_queue : {true, false}) {
        SCOPED_TRACE(with_queue ? "with a retirement queue" : "without one");
        auto dispatcher = std::make_shared<audio_api::testing::ManualMainThreadDispatcher>();
        auto queue = PluginRetirementQueue::create(dispatcher);
        FakeDeviceEngine rig({.driver = audio_device::FakeOutputDriver::Thread});
        ASSERT_TRUE(rig.started());
        if (with_queue) rig.engine().set_main_thread_retirement_queue(queue);
        auto kept_where = std::make_shared<DestroyedOn>();
        auto removed_where = std::make_shared<DestroyedOn>();
        auto kept = noting_plugin(kept_where);
        auto removed = noting_plugin(removed_where);
        const auto kept_probe = kept->probe();
        const auto removed_probe = removed->probe();
        rig.send(MC::AppendPluginSlot{0, true, kMasterBusSourceId, std::move(kept)});
        rig.send(MC::AppendPluginSlot{0, true, kMasterBusSourceId, std::move(removed)});
        rig.send(MC::RemovePluginSlot{core::PluginSlotKind::effect(1), kMasterBusSourceId});
        rig.send_transport(MC::TransportPlay{0});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((kept_probe->process_calls.load() == 0 || rig.engine().clock()->position() == 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield(); // until the stream's thread has applied the commands
        }
        ASSERT_GT(kept_probe->process_calls.load(), 0u);

        std::thread::id dropped_on;
        std::thread dropper([&] {
            core::set_current_thread_role("engine-dropper");
            dropped_on = std::this_thread::get_id();
            rig.drop();
        });
        dropper.join();
        if (with_queue) {
            EXPECT_EQ(kept_probe.use_count(), 2) << "still alive, waiting for the main thread";
            EXPECT_EQ(removed_probe.use_count(), 2);
            EXPECT_GT(dispatcher->run_all(), 0u);
        }
        EXPECT_EQ(kept_probe.use_count(), 1) << "destroyed";
        EXPECT_EQ(removed_probe.use_count(), 1);
        EXPECT_EQ(kept_probe->destroy_calls.load(), 1u);
        EXPECT_TRUE(queue->idle());
        const std::thread::id expected = with_queue ? std::this_thread::get_id() : dropped_on;
        for (const auto& where : {kept_where, removed_where}) {
            std::lock_guard lock(where->mutex);
            EXPECT_EQ(where->thread, expected);
            EXPECT_NE(where->role, "daw-output-stream");
        }
    }
}

// A sender that retires a project runtime or a track's signal path announces
// the arrival before queuing its command. Dropping the engine before the
// engine worker has handed the result over (the command still queued, or
// applied with its retired object in the graveyard) still counts the arrival,
// so the queue becomes idle and releases deferred until then run.
TEST(AudioEngine, DroppingTheEngineCountsTheArrivalsItsSendersAwait) {
    const core::AudioSourceId source = core::AudioSourceId{5000};
    const auto replacement = [](FakeDeviceEngine&) -> MasterCommand {
        return MC::ReplaceProjectRuntime{std::make_unique<ProjectRuntimeReplacement>(
            ProjectRuntimeReplacement::create(mixer::Mixer::with_capacity_and_track_input_source_id_resolver(
                8, track_input_source_id)))};
    };
    const auto signal_path_removal = [source](FakeDeviceEngine& rig) -> MasterCommand {
        rig.send(MC::AddSource{source, constant("track source")});
        rig.send(MC::RegisterSourceTrack{source, "t1"});
        rig.pump_blocks(1);
        return MC::RemoveTrackSignalPath{track_input_source_id("t1")};
    };
    struct Case {
        const char* name;
        audio_api::ArrivalKind kind;
        std::function<MasterCommand(FakeDeviceEngine&)> command;
        bool applied; // a block ran it, the engine worker has not drained yet
    };
    const Case cases[] = {
        {"project runtime queued", audio_api::ArrivalKind::ProjectRuntime, replacement, false},
        {"project runtime retired", audio_api::ArrivalKind::ProjectRuntime, replacement, true},
        {"signal path removal queued", audio_api::ArrivalKind::TrackSignalPath, signal_path_removal, false},
        {"signal path retired", audio_api::ArrivalKind::TrackSignalPath, signal_path_removal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dispatcher = std::make_shared<audio_api::testing::ManualMainThreadDispatcher>();
        auto queue = PluginRetirementQueue::create(dispatcher);
        FakeDeviceEngine rig;
        ASSERT_TRUE(rig.started());
        rig.engine().set_main_thread_retirement_queue(queue);
        MasterCommand command = c.command(rig);
        queue->expect_arrival(c.kind);
        rig.send(std::move(command));
        if (c.applied) rig.pump_blocks(1);
        std::optional<std::thread::id> released_on;
        queue->release_after_drain([&] { released_on = std::this_thread::get_id(); });
        ASSERT_FALSE(released_on) << "waits for the arrival";

        rig.drop();
        (void)dispatcher->run_all();
        EXPECT_TRUE(queue->idle());
        EXPECT_EQ(released_on, std::this_thread::get_id()) << "the deferred release ran on the main thread";
    }
}

} // namespace
} // namespace daw::engine
