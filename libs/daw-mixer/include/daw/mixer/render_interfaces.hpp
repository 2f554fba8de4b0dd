#pragma once
// What the mixer renders through: the audio-source interface and the insert-
// effect chain, beside the block context, timeline and output ports it shares
// with the engine. Sources and chains are called on the thread that owns the
// mixer and must not allocate, lock or block there; nothing here reports errors.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/audio_api/output_port.hpp"
#include "daw/core/port_id.hpp"
#include "daw/core/source_id.hpp"
#include "daw/transport/process_context.hpp"
#include "daw/transport/process_timeline.hpp"

namespace daw::mixer {

using core::AudioSourceId;
using core::OutputPortId;

using transport::ProcessContext;
using transport::ProcessTimeline;
using audio_api::OutputPortResolver;
using audio_api::PhysicalOutputEndpoint;

// Every renderable node. Sources add into the block they are given.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual void render(std::uint64_t start_sample, std::uint32_t sample_rate, std::span<float> output) noexcept = 0;
    virtual void render_with_context(const ProcessContext& context, std::span<float> output) noexcept {
        render(context.sample_position, context.sample_rate, output);
    }
    [[nodiscard]] virtual bool is_silent_for_window(std::uint64_t, std::uint64_t) const noexcept { return false; }
    [[nodiscard]] virtual std::string_view debug_label() const noexcept = 0;
    [[nodiscard]] virtual bool is_finished() const noexcept { return false; }
    virtual void* as_any_mut() noexcept { return nullptr; }
    virtual void reclaim_on_control_thread() {}
    [[nodiscard]] virtual bool needs_main_thread_reclaim() const noexcept { return false; }
    [[nodiscard]] virtual std::uint32_t latency_samples() const noexcept { return 0; }
    [[nodiscard]] virtual bool transport_gated() const noexcept { return false; }
};

// One insert effect as the chain sees it: its reported latency and its
// in-place processing of an interleaved stereo block.
class InsertEffect {
public:
    virtual ~InsertEffect() = default;
    [[nodiscard]] virtual std::uint32_t latency_samples() const noexcept = 0;
    virtual void process(const ProcessContext& context, std::span<float> block) noexcept = 0;
    virtual void destroy() {}
};

// A serial chain of insert effects processed in place; latency is read once
// when a slot is appended.
class PluginEffectChainProcessor {
public:
    explicit PluginEffectChainProcessor(std::uint32_t max_frames) : max_samples_(std::size_t{max_frames} * 2) {
        slots_.reserve(8);
    }

    std::size_t append(std::unique_ptr<InsertEffect> effect);
    bool set_bypassed(std::size_t slot, bool bypassed) noexcept;
    [[nodiscard]] std::size_t slot_count() const noexcept { return slots_.size(); }
    [[nodiscard]] std::uint32_t total_latency_samples() const noexcept;
    [[nodiscard]] std::vector<std::pair<std::uint32_t, bool>> latency_slots() const;
    void destroy_all();
    [[nodiscard]] std::size_t destroy_calls() const noexcept { return destroy_calls_; }

    // Leaves the block untouched when it is empty, longer than the chain was
    // built for, or not two samples per frame of the context.
    void process_in_place_with_context(const ProcessContext& context, std::span<float> block) noexcept;

private:
    struct Slot {
        std::unique_ptr<InsertEffect> effect;
        std::uint32_t latency = 0;
        bool bypassed = false;
        bool destroyed = false;
    };
    std::size_t max_samples_;
    std::vector<Slot> slots_;
    std::size_t destroy_calls_ = 0;
};

[[nodiscard]] std::unique_ptr<PluginEffectChainProcessor> new_plugin_effect_chain(std::uint32_t max_frames);

} // namespace daw::mixer
