#pragma once
// A stand-in for the engine's audio side of the control protocol: one
// instrument node and one separate effect chain found by source id, and a
// block step that renders the node and services the port the way the audio
// callback does, inside a real-time section.

#include <daw/testing/allocation_trap.hpp>

#include <atomic>
#include <memory>
#include <vector>

#include "daw/plugin_host/plugin_control_audio_port.hpp"
#include "daw/plugin_host/plugin_control_worker.hpp"

namespace daw::plugin_host::testing {

inline constexpr AudioSourceId kNodeId{7001};
inline constexpr AudioSourceId kChainId{7002};

class TestSlots final : public PluginControlSlots {
public:
    PluginInstrumentNode* node = nullptr;
    PluginEffectChainProcessor* chain = nullptr;

    PluginInstrumentNode* instrument_node(AudioSourceId id) noexcept override { return id == kNodeId ? node : nullptr; }
    PluginEffectChainProcessor* effect_chain(AudioSourceId id) noexcept override {
        if (id == kChainId) return chain;
        return id == kNodeId && node != nullptr ? &node->effect_chain() : nullptr;
    }
};

class AudioSide {
public:
    AudioSide(PluginControlAudioPort port, std::uint32_t frames) : port_(std::move(port)), buffer_(frames * 2, 0.0f) {}

    // One block: render the node (and the chain), then service the port.
    void block(TestSlots& slots, std::uint64_t epoch) {
        daw::testing::ExpectNoAllocation no_allocation;
        daw::testing::RealtimeSection realtime;
        std::fill(buffer_.begin(), buffer_.end(), 0.0f);
        if (slots.node) slots.node->render(position_, 48000, buffer_);
        if (slots.chain) slots.chain->process_in_place(position_, 48000, {}, buffer_);
        position_ += buffer_.size() / 2;
        port_.service(slots, epoch);
    }
    [[nodiscard]] const std::vector<float>& last_block() const { return buffer_; }
    [[nodiscard]] PluginControlAudioPort& port() { return port_; }

private:
    PluginControlAudioPort port_;
    std::vector<float> buffer_;
    std::uint64_t position_ = 0;
};

// Whether a completion's answer is only "not yet".
template <typename T>
bool still_waiting(const std::expected<T, AudioError>& result) {
    return !result && result.error().detail() == "plugin control timed out: no answer in time";
}

} // namespace daw::plugin_host::testing
