#pragma once
// The surroundings of the live instance commands for a test: a loop thread as
// the main thread (with a fake window host), a running engine on the fake
// back end whose blocks the test pumps (or a thread of the rig, while the
// control worker must borrow instances), the application's registries, a
// plug-in host (fake plug-ins unless the test gives the VST3 host), a fake
// ARA bridge host, and an engine worker that records what it is sent. The
// commands run on the test's thread, which is not the main thread. What the
// audio thread retires reaches the main-thread retirement queue when the test
// hands it back, as the engine worker's chore does.

#include "fake_ara_bridge_host.hpp"
#include "fake_plugin_host.hpp"

#include "korvanel/plugin_commands/plugin_bypass_command.hpp"
#include "korvanel/plugin_commands/plugin_instance_create.hpp"
#include "korvanel/plugin_commands/plugin_instance_remove.hpp"
#include "korvanel/plugin_commands/plugin_instance_reorder.hpp"
#include "korvanel/plugin_commands/plugin_runtime_reset.hpp"
#include "korvanel/plugin_commands/plugin_state_commands.hpp"
#include "korvanel/plugin_commands/running_engine.hpp"
#include "korvanel/plugin_commands/window_commands.hpp"

#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/audio_engine/testing/master_routing.hpp"
#include "korvanel/audio_commands/track_runtime_teardown.hpp"
#include "korvanel/playback/audio_engine_slot.hpp"
#include "korvanel/playback/engine_chores.hpp"
#include "korvanel/plugin_window/testing/fake_plugin_view.hpp"
#include "korvanel/plugin_window/testing/fake_window_host.hpp"
#include "korvanel/plugin_window/testing/loop_thread.hpp"
#include "recording_event_sink.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/testing/eventually.hpp"
#include "daw/plugin_vst3/main_thread_executor.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::ui::plugin_commands::testing {

using daw::core::AudioSourceId;
using daw::plugin_api::PluginIdentifier;
using engine_worker::Command;

inline AudioSourceId source_of(const std::string& instance_id) {
    return AudioSourceId{daw::core::stable_hash_u64(instance_id)};
}

// The VST3 host's executor on a test's loop thread.
class LoopVst3Executor final : public daw::plugin_vst3::Vst3MainThreadExecutor {
public:
    explicit LoopVst3Executor(std::shared_ptr<daw::audio_api::MainThreadDispatcher> main_thread)
        : main_thread_(std::move(main_thread)) {}
    [[nodiscard]] bool is_main_thread() const override { return main_thread_->is_main_thread(); }
    std::expected<void, std::string> post(daw::plugin_vst3::MainThreadJob job) override {
        return main_thread_->dispatch(std::move(job));
    }

private:
    std::shared_ptr<daw::audio_api::MainThreadDispatcher> main_thread_;
};

class RecordingTransportSink final : public daw::plugin_api::PluginTransportRequestSink {
public:
    std::expected<void, std::string> submit_transport_request(const daw::plugin_api::PluginTransportRequest&) override {
        requests.fetch_add(1);
        return {};
    }
    std::atomic<int> requests{0};
};

// Keeps the delay tables and the musical context commands; the transport
// sink and the musical context registration can be made to fail.
class RecordingEngineWorker final : public PluginEngineWorker {
public:
    std::expected<void, std::string> send(Command command) override {
        std::lock_guard lock(mutex_);
        if (auto* table = std::get_if<Command::InstallDelayCompensation>(&command.value)) {
            tables_.push_back(std::move(table->table));
        } else if (const auto* registered = std::get_if<Command::RegisterPluginMusicalContext>(&command.value)) {
            if (register_failure) return std::unexpected(*register_failure);
            registered_.push_back(registered->instance_id);
        } else if (const auto* unregistered = std::get_if<Command::UnregisterPluginMusicalContext>(&command.value)) {
            unregistered_.push_back(unregistered->instance_id);
        }
        return {};
    }
    std::expected<std::shared_ptr<daw::plugin_api::PluginTransportRequestSink>, std::string>
    plugin_transport_request_sink() override {
        std::lock_guard lock(mutex_);
        if (sink_failure) return std::unexpected(*sink_failure);
        return std::shared_ptr<daw::plugin_api::PluginTransportRequestSink>(sink);
    }
    [[nodiscard]] std::shared_ptr<const daw::transport::ProcessTimeline> current_process_timeline() const override {
        return timeline;
    }

    // Delays per source, of the last table sent.
    [[nodiscard]] engine_worker::DelayCompensationTable last_table() const {
        std::lock_guard lock(mutex_);
        return tables_.empty() ? engine_worker::DelayCompensationTable{} : tables_.back();
    }
    [[nodiscard]] std::size_t tables_sent() const {
        std::lock_guard lock(mutex_);
        return tables_.size();
    }
    [[nodiscard]] std::vector<std::uint64_t> registered() const {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    [[nodiscard]] std::vector<std::uint64_t> unregistered() const {
        std::lock_guard lock(mutex_);
        return unregistered_;
    }

    std::optional<std::string> sink_failure;
    std::optional<std::string> register_failure;
    const std::shared_ptr<RecordingTransportSink> sink = std::make_shared<RecordingTransportSink>();
    const std::shared_ptr<const daw::transport::ProcessTimeline> timeline =
        std::make_shared<const daw::transport::ProcessTimeline>();

private:
    mutable std::mutex mutex_;
    std::vector<engine_worker::DelayCompensationTable> tables_;
    std::vector<std::uint64_t> registered_;
    std::vector<std::uint64_t> unregistered_;
};

struct RecordedEvent {
    std::string name;
    std::string payload;
    bool operator==(const RecordedEvent&) const = default;
};

class InstanceCommandRig {
public:
    // With the VST3 host (its executor on the rig's loop thread), else fake
    // plug-ins; without `fake_engine` the test starts an engine of its own
    // in `engine_state`, whose blocks then run without the rig.
    explicit InstanceCommandRig(bool vst3 = false, bool fake_engine = true)
        : host_state_(vst3 ? std::shared_ptr<daw::plugin_api::PluginHost>(make_vst3_host())
                           : std::shared_ptr<daw::plugin_api::PluginHost>(fakes)),
          fake_engine_(fake_engine) {
        if (fake_engine_) start_engine();
    }
    ~InstanceCommandRig() {
        stop_audio();
        loop.run([this] { window_host->forget_windows(); }); // window handlers hold the app
    }
    InstanceCommandRig(const InstanceCommandRig&) = delete;
    InstanceCommandRig& operator=(const InstanceCommandRig&) = delete;

    void start_engine() {
        engine_state.set_retirement_queue(retirement_queue);
        engine_state.store_engine(audio_engine::testing::start_fake_engine(backend_));
        device_ = engine_state.with_engine([](const daw::engine::AudioEngine* e) { return e->resolved_device_id(); });
        auto [routing, ports] = audio_engine::testing::master_to_main();
        EXPECT_TRUE(engine_state.apply_output_routing(std::move(routing), std::move(ports)));
        pump(1);
    }
    // The engine stops; what it held is released here.
    void stop_engine() {
        stop_audio();
        (void)engine_state.take_engine();
    }

    // One block on the test's thread: its interleaved stereo output.
    std::vector<float> pump() {
        std::vector<float> out(2 * kBlockFrames, 0.0f);
        EXPECT_EQ(backend_->pump(device_, kBlockFrames, out), 1u);
        return out;
    }
    void pump(int blocks) {
        for (int i = 0; i < blocks; ++i) (void)pump();
    }
    // Blocks run on a thread of the rig until `stop_audio`, as a device would
    // run them, so the control worker can borrow instances; the loudest
    // sample they output is kept until `take_audio_peak`.
    void run_audio() {
        if (audio_.joinable()) return;
        audio_ = std::jthread([this](std::stop_token stop) {
            std::vector<float> out(2 * kBlockFrames, 0.0f);
            while (!stop.stop_requested()) {
                if (backend_->pump(device_, kBlockFrames, out) == 1u) {
                    float peak = audio_peak_.load();
                    for (const float sample : out) peak = std::max(peak, std::abs(sample));
                    audio_peak_.store(peak);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // The loudest sample since the last call, or since `run_audio`.
    float take_audio_peak() { return audio_peak_.exchange(0.0f); }
    void stop_audio() { audio_ = std::jthread(); }

    PluginInstanceCreateServices create_services() {
        return {engine_state, instance_map, windows,     window_registry, host_state_,  ara_host,
                ara_registry, worker,       input_factory, params,        meters,       panic_monitor,
                latencies,    cache,        std::unexpected(std::string("no data folder")), emitter()};
    }
    // Creates and lets the audio thread apply what was sent.
    std::expected<std::string, std::string> create(const PluginInstanceCreateInput& input) {
        auto created = plugin_instance_create(create_services(), input);
        if (fake_engine_ && !audio_.joinable() && engine_running(engine_state)) pump(1);
        return created;
    }
    // An instance with a fixed id, which must succeed.
    std::string add(const std::string& track, const std::string& plugin, std::string_view slot, const std::string& id) {
        auto created = create({.track_id = track, .plugin_id = fake_plugin_id(plugin), .slot = std::string(slot),
                               .instance_id = id});
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
        return id;
    }

    PluginInstanceReorderServices reorder_services() {
        return {engine_state, instance_map, *loop.dispatcher()};
    }
    PluginBypassServices bypass_services() {
        return {engine_state, instance_map, *loop.dispatcher(), panic_monitor, latencies, worker};
    }
    PluginStateServices state_services() { return {engine_state, instance_map, *loop.dispatcher()}; }
    PluginInstanceRemoveServices remove_services() {
        return {engine_state, instance_map, windows, window_registry, ara_registry, worker,
                input_factory, params,       panic_monitor, latencies, emitter()};
    }
    PluginRuntimeResetServices reset_services() {
        return {engine_state, instance_map, windows,     window_registry, ara_registry, worker,
                input_factory, params,      meters,      panic_monitor,   latencies,    *retirement_queue};
    }
    audio_commands::TrackRuntimeTeardownServices teardown_services() {
        return {engine_state, instance_map, windows, window_registry, params,        panic_monitor, meters,
                latencies,    worker,       ara_registry, input_factory, *retirement_queue, emitter()};
    }

    // What the audio thread retired goes to the retirement queue, as the
    // engine worker's chore hands it over.
    void hand_back_retired() {
        playback::GuardedAudioEngineSlot<audio_engine::EngineSlot> slot(engine_state.engine());
        playback::engine_chores::drain_audio_runtime_and_release_taps(slot, retirement_queue.get());
    }
    // A block runs, its retired objects are handed back, and the main thread
    // releases them; true once the queue is idle with its jobs run.
    [[nodiscard]] bool settle() {
        if (fake_engine_ && !audio_.joinable() && engine_running(engine_state)) pump(1);
        hand_back_retired();
        const bool idle = daw::testing::eventually([&] { return retirement_queue->idle(); });
        // The queue turns idle inside a pump on the loop, which then posts the
        // pump that runs the after-drain releases: the first drain lets that
        // job end, the second runs what it posted.
        loop.drain();
        loop.drain();
        return idle;
    }
    // Gives the instance's window entry a factory that logs on `window_log`.
    void give_logging_factory(const std::string& instance_id, const std::string& track_id,
                              plugin_window::testing::FakeViewSpec spec = {}) {
        window_registry.register_entry(
            source_of(instance_id), instance_id, track_id,
            std::make_unique<plugin_window::testing::FakePluginViewFactory>(window_log, std::move(spec)));
    }
    // Opens the instance's floating editor as the window command does.
    void open_editor(const std::string& instance_id) {
        auto opened = plugin_window_open(engine_state.lifecycle_lock(), window_context, PluginWindowTarget{instance_id});
        ASSERT_TRUE(opened.has_value()) << opened.error();
    }
    // "plugin:window-closed" events so far.
    [[nodiscard]] std::size_t windows_closed() const {
        std::size_t closed = 0;
        for (const auto& event : window_events->events()) closed += event.name() == "plugin:window-closed" ? 1 : 0;
        return closed;
    }
    // The factory releases logged so far, and those made off the main thread.
    [[nodiscard]] std::size_t factories_released() const { return window_log->count("factory destroyed"); }
    [[nodiscard]] std::size_t factories_released_off_main_thread() const {
        std::size_t off = 0;
        for (const auto& what : window_log->made_off(loop.thread_id())) off += what == "factory destroyed" ? 1 : 0;
        return off;
    }

    AppEventEmitter emitter() {
        return [this](std::string_view name, std::string_view payload) -> std::expected<std::size_t, std::string> {
            std::lock_guard lock(events_mutex_);
            events_.push_back({std::string(name), std::string(payload)});
            return 1;
        };
    }
    [[nodiscard]] std::vector<RecordedEvent> events() const {
        std::lock_guard lock(events_mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<AudioSourceId> effect_chain(AudioSourceId owner) const {
        const auto chains = instance_map.effect_chains();
        const auto found = chains->find(owner);
        return found == chains->end() ? std::vector<AudioSourceId>{} : found->second;
    }
    [[nodiscard]] std::vector<AudioSourceId> midi_chain(AudioSourceId owner) const {
        const auto chains = instance_map.midi_processor_chains();
        const auto found = chains->find(owner);
        return found == chains->end() ? std::vector<AudioSourceId>{} : found->second;
    }

    static constexpr std::uint32_t kBlockFrames = 256;

    // The loop goes last: instances released with the engine are destroyed on it.
    plugin_window::testing::LoopThread loop;
    std::shared_ptr<plugin_window::testing::ThreadLog> window_log = std::make_shared<plugin_window::testing::ThreadLog>();
    std::shared_ptr<plugin_window::testing::FakeWindowHost> window_host =
        std::make_shared<plugin_window::testing::FakeWindowHost>(window_log);
    plugin_window::PluginWindowApp windows{loop.dispatcher(), window_host};
    plugin_window::PluginWindowRegistry window_registry;
    std::shared_ptr<plugin_runtime::testing::RecordingEventSink> window_events =
        std::make_shared<plugin_runtime::testing::RecordingEventSink>();
    // The window commands' view of the rig's windows (the registry is the rig's own).
    plugin_window::PluginWindowContext window_context{
        windows, std::shared_ptr<plugin_window::PluginWindowRegistry>(std::shared_ptr<void>(), &window_registry),
        std::make_shared<plugin_window::PluginWindowHeaders>(window_events), nullptr, window_events};
    // Before the engine state, which may hand it what its engine held.
    std::shared_ptr<daw::engine::PluginRetirementQueue> retirement_queue =
        daw::engine::PluginRetirementQueue::create(loop.dispatcher());
    std::shared_ptr<FakePluginHost> fakes = std::make_shared<FakePluginHost>();
    FakeAraBridgeHost ara_host;
    ara_bridge_registry::AraBridgeRuntimeRegistry ara_registry;
    RecordingEngineWorker worker;
    plugin_runtime::PluginInstanceMap instance_map;
    plugin_runtime::PluginParamRegistry params;
    daw::engine::MeterRegistry meters;
    daw::engine::PanicMonitorRegistry panic_monitor;
    plugin_runtime::PluginLatencyRegistry latencies;
    plugin_runtime::PluginCacheState cache;

private:
    std::shared_ptr<daw::plugin_vst3::Vst3Host> make_vst3_host() {
        auto host = std::make_shared<daw::plugin_vst3::Vst3Host>();
        EXPECT_TRUE(host->install_main_thread_executor(std::make_shared<LoopVst3Executor>(loop.dispatcher())));
        return host;
    }

    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_ =
        audio_engine::testing::fake_backend_with_output(48'000, kBlockFrames);
    daw::audio_device::AudioDeviceId device_;
    plugin_runtime::PluginHostState host_state_;
    bool fake_engine_ = true;
    mutable std::mutex events_mutex_;
    std::vector<RecordedEvent> events_;

public:
    audio_engine::AudioEngineState engine_state;
    audio_engine::RealMixerInputSourceFactory input_factory{std::make_shared<audio_engine::GuardedInputRingHub>(
        daw::audio_graph::InputRingHub(backend_, 48'000))};

private:
    std::atomic<float> audio_peak_{0.0f};
    std::jthread audio_;
};

} // namespace korvanel::ui::plugin_commands::testing
