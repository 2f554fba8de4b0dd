#pragma once
// The audio thread's end of the plug-in control protocol: serviced once per
// block (after rendering, and also while the transport loads), it lends a
// slot's instance to the control worker and takes it back, one command per
// block, a detach one block after it arrives. It finds slots through
// `PluginControlSlots`, which the engine implements over its mixer. Audio
// thread only: never allocates, frees, locks or waits; a full event ring
// parks one event and nothing else is served until it is delivered.

#include <optional>

#include "daw/plugin_api/plugin_effect_chain.hpp"
#include "daw/plugin_host/plugin_control_protocol.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"

namespace daw::plugin_host {

// How the audio side finds a target's slots (audio thread).
class PluginControlSlots {
public:
    virtual ~PluginControlSlots() = default;
    // The instrument node registered under `id`, or null.
    [[nodiscard]] virtual PluginInstrumentNode* instrument_node(AudioSourceId id) noexcept = 0;
    // The effect chain the engine resolves for `id`, or null.
    [[nodiscard]] virtual PluginEffectChainProcessor* effect_chain(AudioSourceId id) noexcept = 0;
};

class PluginControlAudioPort {
public:
    explicit PluginControlAudioPort(std::shared_ptr<PluginControlRings> rings) noexcept : rings_(std::move(rings)) {}
    PluginControlAudioPort(PluginControlAudioPort&&) noexcept = default;
    PluginControlAudioPort& operator=(PluginControlAudioPort&&) noexcept = default;
    // Must not run on the audio thread: it may release the shared rings.
    ~PluginControlAudioPort();

    // One block's service with the engine's current MIDI epoch.
    void service(PluginControlSlots& slots, std::uint64_t midi_epoch) noexcept;

    // The next command, or none.
    std::optional<PluginControlCommand> pop() noexcept;
    // Pushes the event, or parks it when the ring is full; only while nothing is parked.
    void publish(PluginControlEvent event) noexcept;
    // Delivers a parked event when the ring has room.
    void flush_pending() noexcept;
    [[nodiscard]] bool has_parked_event() const noexcept { return has_parked_; }

private:
    PluginControlEvent serve_detach(const PluginControlCommand& detach, PluginControlSlots& slots,
                                    std::uint64_t midi_epoch) noexcept;
    // A lend that will not come back: its slot stops playing the instance.
    static void end_lend(const PluginControlCommand& restore, PluginControlSlots& slots) noexcept;
    std::optional<PluginControlEvent> serve_restore(const PluginControlCommand& restore, PluginControlSlots& slots,
                                                    std::uint64_t midi_epoch) noexcept;

    PluginControlEvent parked_; // meaningful while `has_parked_`
    bool has_parked_ = false;
    std::optional<PluginControlCommand> pending_detach_;
    std::shared_ptr<PluginControlRings> rings_;
};

} // namespace daw::plugin_host
