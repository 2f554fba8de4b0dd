#pragma once
// A running engine without a device for tests: the command queue, the reclaim
// backlog, the clock, the audio-thread engine with a metronome at source 0 and
// the simulated audio thread, which runs every block inside a real-time
// section of the allocation trap. The test thread is the control thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daw/engine/audio_source_reclaim_backlog.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "daw/engine/metronome.hpp"
#include "daw/engine/realtime_audio_engine.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/engine/simulated_audio_thread.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/testing/allocation_trap.hpp"

namespace daw::engine::testing {

constexpr core::AudioSourceId operator""_id(unsigned long long v) { return core::AudioSourceId{v}; }

// A source that adds a constant and says who it is; `destroyed` records the
// order sources die in.
class ConstantSource final : public audio_api::AudioSource {
public:
    ConstantSource(std::string label, float value, std::uint32_t latency = 0)
        : label_(std::move(label)), value_(value), latency_(latency) {}
    void render(std::uint64_t, std::uint32_t, std::span<float> out) noexcept override {
        for (float& s : out) s += value_;
    }
    [[nodiscard]] std::string_view debug_label() const noexcept override { return label_; }
    [[nodiscard]] std::uint32_t latency_samples() const noexcept override { return latency_; }

private:
    std::string label_;
    float value_;
    std::uint32_t latency_;
};

inline std::unique_ptr<audio_api::AudioSource> constant(std::string label, float value = 0.0f,
                                                       std::uint32_t latency = 0) {
    return std::make_unique<ConstantSource>(std::move(label), value, latency);
}

// The master on the device's first two channels.
inline mixer::HardwareRoutingPlan master_on_first_pair() {
    mixer::HardwareRoutingPlan plan;
    plan.master_route = 0;
    plan.output_buffers.emplace_back(8192, 0.0f);
    plan.output_endpoints.push_back(audio_api::PhysicalOutputEndpoint::stereo_pair(0, 1));
    return plan;
}

// The label of a retired audio source, or "" for other items.
inline std::string retired_label(const GraveyardItem& item) {
    const auto* source = std::get_if<std::unique_ptr<audio_api::AudioSource>>(&item.payload());
    return source && *source ? std::string((*source)->debug_label()) : std::string();
}

// How many of `items` are of `kind`.
inline std::size_t count_kind(const std::vector<GraveyardItem>& items, GraveyardItem::Kind kind) {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [kind](const GraveyardItem& i) { return i.kind() == kind; }));
}

class EngineRig {
public:
    static constexpr std::uint32_t kRate = 48'000;

    explicit EngineRig(std::size_t block_frames = 256, std::size_t channels = 2)
        : queue_(initial_compiler(), engine_rate_),
          engine_(initial_mixer(), {queue_, reclaim_, clock_, engine_rate_, callback_timing_}),
          audio_(engine_, SimulatedAudioThreadOptions{
                              .block_frames = block_frames,
                              .channels = channels,
                              .paced = false,
                              .around_block =
                                  [this](const std::function<void()>& block) {
                                      const std::size_t before = daw::testing::realtime_violations();
                                      {
                                          daw::testing::RealtimeSection realtime;
                                          block();
                                      }
                                      allocating_blocks_.fetch_add(
                                          daw::testing::realtime_violations() != before ? 1 : 0);
                                  },
                              .after_block = {}}) {}

    ~EngineRig() { audio_.stop(); }

    void start() { audio_.start(); }
    void stop() { audio_.stop(); }

    // Sends from the calling (control) thread.
    void send(MasterCommand command) { ASSERT_TRUE(queue_.send(std::move(command)).has_value()); }

    // Waits until every queued command was applied and one more block ran.
    void settle() {
        while (queue_.queued() > 0) audio_.wait_for_blocks(1);
        audio_.wait_for_blocks(2);
    }

    // Blocks that allocated or freed on the audio thread since the last call.
    std::uint64_t take_allocating_blocks() { return allocating_blocks_.exchange(0); }

    std::vector<GraveyardItem> graveyard() { return reclaim_.take_graveyard_items(); }

    // The rate the device reported; 0 silences every block.
    void set_engine_rate(std::uint32_t rate) { engine_rate_.store(rate); }
    LastCallbackTiming::Values callback_timing() const { return callback_timing_.load(); }
    std::optional<LastCallbackTiming::PlayingBlock> playing_block() const { return callback_timing_.playing_block(); }

    MasterCommandQueue& queue() { return queue_; }
    AudioSourceReclaimBacklog& reclaim() { return reclaim_; }
    SharedAudioClock& clock() { return clock_; }
    RealtimeAudioEngine& engine() { return engine_; }
    mixer::Mixer& mixer() { return engine_.mixer(); }
    SimulatedAudioThread& audio() { return audio_; }

    static mixer::Mixer initial_mixer() {
        mixer::Mixer mixer = mixer::Mixer::with_track_input_source_id_resolver(track_input_source_id);
        (void)mixer.add_source(core::AudioSourceId{0}, std::make_unique<Metronome>(kRate));
        (void)mixer.install_render_plan(mixer.render_plan_compiler_snapshot().compile());
        return mixer;
    }
    static mixer::RenderPlanCompiler initial_compiler() { return initial_mixer().render_plan_compiler_snapshot(); }

private:
    AudioSourceReclaimBacklog reclaim_;
    SharedAudioClock clock_{kRate};
    EngineRateCell engine_rate_{kRate};
    LastCallbackTiming callback_timing_;
    MasterCommandQueue queue_;
    RealtimeAudioEngine engine_;
    std::atomic<std::uint64_t> allocating_blocks_{0};
    SimulatedAudioThread audio_;
};

} // namespace daw::engine::testing
