#pragma once
// A running engine on the fake back end for the mixer command tests, with the
// shared state the bodies take: the engine state, the plug-in instance map,
// the meter registry, an input card of four channels behind the real mixer
// input factory, the master on the output's two channels, and a main-thread dispatcher whose main thread is not the
// test's. The test pumps the blocks (each inside the allocation trap's
// real-time section) and reads the mixer between them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"
#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/meter_registry.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/testing/allocation_trap.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/audio_engine/testing/fake_engine_start.hpp"
#include "korvanel/audio_engine/testing/master_routing.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

namespace korvanel::audio_commands::testing {

using audio_engine::AudioEngine;
using audio_engine::MasterCommand;
using daw::core::AudioSourceId;
using daw::mixer::Mixer;

// A source that adds a constant to both channels.
class ConstantSource final : public daw::audio_api::AudioSource {
public:
    explicit ConstantSource(float value) : value_(value) {}
    void render(std::uint64_t, std::uint32_t, std::span<float> out) noexcept override {
        for (float& sample : out) sample += value_;
    }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return "constant"; }

private:
    float value_;
};

class MixerCommandRig {
private:
    std::shared_ptr<daw::audio_device::FakeAudioBackend> backend_;
    daw::audio_device::AudioDeviceId device_;
    std::uint32_t buffer_frames_;
    std::atomic<std::size_t> allocating_blocks_{0};

public:
    explicit MixerCommandRig(std::uint32_t buffer_frames = 256)
        : backend_(audio_engine::testing::fake_backend_with_output(48'000, buffer_frames)),
          buffer_frames_(buffer_frames) {
        daw::audio_device::FakeDevice card;
        card.info.id = daw::audio_device::AudioDeviceId{"card"};
        card.info.max_channels = 4;
        card.info.direction = daw::audio_device::AudioDeviceDirection::Input;
        backend_->add_device(std::move(card));
        state.input_port_table()->store(card_ports());
        state.store_engine(audio_engine::testing::start_fake_engine(backend_));
        device_ = state.with_engine([](const AudioEngine* engine) { return engine->resolved_device_id(); });
        auto [routing, ports] = audio_engine::testing::master_to_main();
        EXPECT_TRUE(state.apply_output_routing(std::move(routing), std::move(ports)));
        pump(1);
        // The main thread is another thread's, as the command thread needs.
        std::thread([this] { main_thread = std::make_unique<daw::audio_api::testing::ManualMainThreadDispatcher>(); })
            .join();
    }

    // Ports "in12" (channels 0-1) and "in34" (channels 2-3) of the card.
    static daw::audio_graph::InputPortTable card_ports() {
        std::map<daw::core::InputPortId, daw::audio_graph::InputPortBinding> bindings;
        const auto bind = [&](const char* id, std::uint16_t left) {
            const daw::core::InputPortId port{id};
            bindings.emplace(port, daw::audio_graph::InputPortBinding{
                                       {port, id, {}}, daw::audio_device::AudioDeviceId{"card"},
                                       daw::audio_graph::StereoInput{left, std::uint16_t(left + 1)}});
        };
        bind("in12", 0);
        bind("in34", 2);
        return daw::audio_graph::InputPortTable(std::move(bindings));
    }

    // One block, inside a real-time section; its interleaved stereo output.
    std::vector<float> pump() {
        std::vector<float> out(2 * buffer_frames_, 0.0f);
        const std::size_t before = daw::testing::realtime_violations();
        std::size_t pumped = 0;
        {
            daw::testing::RealtimeSection realtime;
            pumped = backend_->pump(device_, buffer_frames_, out);
        }
        if (daw::testing::realtime_violations() != before) allocating_blocks_.fetch_add(1);
        EXPECT_EQ(pumped, 1u);
        return out;
    }
    void pump(int blocks) {
        for (int i = 0; i < blocks; ++i) (void)pump();
    }

    void send(MasterCommand command) { ASSERT_TRUE(state.send(std::move(command))) << "ring full in the set-up"; }
    // Drains the ring, then leaves `free` of its ordinary slots free while
    // the test holds the audio thread.
    void fill_ring(std::size_t free = 0) {
        pump(1);
        constexpr std::size_t kOrdinary =
            daw::engine::MasterCommandQueue::kCapacity - daw::engine::MasterCommandQueue::kTransportReserve;
        for (std::size_t i = 0; i + free < kOrdinary; ++i) send(MasterCommand::TransportPause{});
    }
    // The ring drains from `delay` on, from another thread, while a command waits.
    std::jthread drain_after(std::chrono::milliseconds delay) {
        return std::jthread([this, delay] {
            std::this_thread::sleep_for(delay);
            pump(4);
        });
    }

    // Sources in the mixer and in the registry: `count` clips of `track`,
    // which afterwards does not own its effect chain.
    std::vector<AudioSourceId> add_clip_sources(const std::string& track, int count, float value = 0.0f,
                                                std::uint64_t first_id = 90'000) {
        std::vector<AudioSourceId> ids;
        for (int i = 0; i < count; ++i) {
            const AudioSourceId id{first_id + static_cast<std::uint64_t>(i)};
            send(MasterCommand::AddSource{id, std::make_unique<ConstantSource>(value)});
            state.register_clip_source(track + "-clip-" + std::to_string(i), track, id);
            ids.push_back(id);
            if (i % 32 == 31) pump(1);
        }
        pump(1);
        const std::scoped_lock lock(state.sources()->mutex);
        state.sources()->value.remove_track_effect_owner(track);
        return ids;
    }
    // Registers `id` as the track's instrument in the instance map.
    void add_instrument(AudioSourceId id, const std::string& track) {
        plugins.entries()->emplace(
            id, plugin_runtime::PluginInstanceKind{plugin_runtime::PluginInstanceKind::Instrument{
                    track, daw::plugin_api::PluginIdentifier::vst3("/x/Synth.vst3", "C")}});
    }

    // The audio thread's mixer, between two blocks.
    [[nodiscard]] const Mixer& mixer() const {
        return state.with_engine([](const AudioEngine* engine) -> const Mixer& { return engine->mixer_between_blocks(); });
    }
    [[nodiscard]] daw::mixer::RenderPlanCompiler compiler() const {
        return state.with_engine([](const AudioEngine* engine) { return engine->compiler_snapshot(); });
    }
    // Blocks that allocated or freed on the audio thread so far.
    [[nodiscard]] std::size_t allocating_blocks() const { return allocating_blocks_.load(); }
    [[nodiscard]] float last_master_gain() const {
        return state.with_engine([](const AudioEngine* engine) { return engine->last_master_gain(); });
    }

    audio_engine::AudioEngineState state;
    plugin_runtime::PluginInstanceMap plugins;
    daw::engine::MeterRegistry meters;
    audio_engine::RealMixerInputSourceFactory factory{std::make_shared<audio_engine::GuardedInputRingHub>(
        daw::audio_graph::InputRingHub(backend_, 48'000))};
    std::unique_ptr<daw::audio_api::testing::ManualMainThreadDispatcher> main_thread;
};

} // namespace korvanel::audio_commands::testing
