#pragma once
// A serial chain of insert-effect plug-ins that processes one interleaved stereo
// block in place, slot after slot (a slot lent to the control worker goes on
// processing). Whoever holds the chain uses it, one thread at
// a time: the audio thread while its owner is in the running graph (processing,
// and slot changes between blocks), otherwise a control thread. Processing never
// allocates, frees or throws: a slot whose plug-in fails or throws passes the
// audio on unchanged and raises its shared panic counter, and later slots still run.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_api/fixed_midi_event_buffer.hpp"
#include "daw/plugin_api/control_slot_refusal.hpp"
#include "daw/plugin_api/panic_counter.hpp"
#include "daw/plugin_api/plugin_instance.hpp"
#include "daw/plugin_api/plugin_process_block.hpp"

namespace daw::plugin_api {

struct LatencySlot {
    std::uint32_t latency_samples = 0;
    bool bypassed = false;
    friend bool operator==(const LatencySlot&, const LatencySlot&) = default;
};

// A slot taken out of a chain: its instance (unless it was lent) and its panic
// counter, so the caller decides where the counter's last share is released.
struct RemovedEffectSlot {
    std::unique_ptr<PluginInstance> instance;
    PanicCounterHandle panic_counter;
};

class PluginEffectChainProcessor {
public:
    virtual ~PluginEffectChainProcessor() = default;

    // Adds a slot at the end, taking the latency from the instance's descriptor
    // once; returns its index.
    virtual std::size_t append(std::unique_ptr<PluginInstance> instance) = 0;
    // The same with a panic counter made by the caller, so between blocks
    // nothing is allocated (up to the reserved slots).
    virtual std::size_t append_with_panic_counter(std::unique_ptr<PluginInstance> instance,
                                                  PanicCounterHandle panic_counter) = 0;
    // Takes the slot out (later slots move down); its instance unless it was lent.
    virtual std::unique_ptr<PluginInstance> remove(std::size_t slot) = 0;
    // The same, handing back the slot's panic counter too.
    virtual RemovedEffectSlot take_slot(std::size_t slot) = 0;
    virtual bool set_bypassed(std::size_t slot, bool bypassed) noexcept = 0;
    // The latency the slot's plug-in reports now, in place of the one read at append.
    virtual bool set_latency(std::size_t slot, std::uint32_t latency_samples) noexcept = 0;
    [[nodiscard]] virtual std::size_t slot_count() const noexcept = 0;
    // Control thread: `destroy` on every instance not yet destroyed, once.
    virtual void destroy_all() = 0;
    // Latencies of the slots not bypassed, lent ones included, saturating.
    [[nodiscard]] virtual std::uint32_t total_latency_samples() const noexcept = 0;
    [[nodiscard]] virtual std::vector<LatencySlot> latency_slots() const = 0;
    [[nodiscard]] virtual PluginInstance* slot_instance_mut(std::size_t slot) noexcept = 0;

    // Lends the slot's instance to the control worker under `token`.
    virtual std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal>
    detach_for_control(std::size_t slot, std::uint64_t token) noexcept = 0;
    // Takes a lent instance back under the token it was lent with, into the
    // slot lent under it wherever removals moved it.
    virtual std::expected<void, ControlRestoreRefused>
    restore_from_control(std::size_t slot, std::uint64_t token, std::unique_ptr<PluginInstance> instance) noexcept = 0;
    // Stops processing the instance lent under `token` (wherever its slot
    // moved), which will not come back; the slot stays lent.
    virtual void end_lend(std::uint64_t token) noexcept = 0;

    // New slot j is old slot permutation[j]; refused (false, nothing changed)
    // unless it is a permutation of all slots and no slot is lent.
    virtual bool reorder(std::span<const std::uint8_t> permutation) noexcept = 0;

    [[nodiscard]] virtual std::uint32_t panic_count(std::size_t slot) const noexcept = 0;
    [[nodiscard]] virtual PanicCounterHandle panic_count_handle(std::size_t slot) const noexcept = 0;
    virtual void reset_panic_count(std::size_t slot) noexcept = 0;

    // Audio thread: processing with the transport playing.
    virtual void process_in_place(std::uint64_t sample_position, std::uint32_t sample_rate,
                                  std::span<const TimedMidiEvent> midi_input, std::span<float> buffer) noexcept {
        process_in_place_with_transport(sample_position, sample_rate, midi_input, buffer, true);
    }
    // Audio thread: processing with a context of no musical position at 120 bpm.
    virtual void process_in_place_with_transport(std::uint64_t sample_position, std::uint32_t sample_rate,
                                                 std::span<const TimedMidiEvent> midi_input, std::span<float> buffer,
                                                 bool playing) noexcept = 0;
    // Audio thread. Leaves the buffer untouched unless it holds exactly twice the
    // context's frames and fits the chain's scratch.
    virtual void process_in_place_with_context(const ProcessContext& context, std::span<const TimedMidiEvent> midi_input,
                                               std::span<float> buffer) noexcept = 0;
};

class PluginEffectChain final : public PluginEffectChainProcessor {
public:
    // Control thread: an empty chain for blocks of up to `max_frames` frames.
    explicit PluginEffectChain(std::uint32_t max_frames);

    std::size_t append(std::unique_ptr<PluginInstance> instance) override;
    std::size_t append_with_panic_counter(std::unique_ptr<PluginInstance> instance,
                                          PanicCounterHandle panic_counter) override;
    std::unique_ptr<PluginInstance> remove(std::size_t slot) override;
    RemovedEffectSlot take_slot(std::size_t slot) override;
    bool set_bypassed(std::size_t slot, bool bypassed) noexcept override;
    bool set_latency(std::size_t slot, std::uint32_t latency_samples) noexcept override;
    [[nodiscard]] std::size_t slot_count() const noexcept override { return slots_.size(); }
    void destroy_all() override;
    [[nodiscard]] std::uint32_t total_latency_samples() const noexcept override;
    [[nodiscard]] std::vector<LatencySlot> latency_slots() const override;
    [[nodiscard]] PluginInstance* slot_instance_mut(std::size_t slot) noexcept override;
    std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal>
    detach_for_control(std::size_t slot, std::uint64_t token) noexcept override;
    std::expected<void, ControlRestoreRefused>
    restore_from_control(std::size_t slot, std::uint64_t token, std::unique_ptr<PluginInstance> instance) noexcept override;
    void end_lend(std::uint64_t token) noexcept override;
    bool reorder(std::span<const std::uint8_t> permutation) noexcept override;
    [[nodiscard]] std::uint32_t panic_count(std::size_t slot) const noexcept override;
    [[nodiscard]] PanicCounterHandle panic_count_handle(std::size_t slot) const noexcept override;
    void reset_panic_count(std::size_t slot) noexcept override;
    void process_in_place_with_transport(std::uint64_t sample_position, std::uint32_t sample_rate,
                                         std::span<const TimedMidiEvent> midi_input, std::span<float> buffer,
                                         bool playing) noexcept override;
    void process_in_place_with_context(const ProcessContext& context, std::span<const TimedMidiEvent> midi_input,
                                       std::span<float> buffer) noexcept override;

private:
    struct EffectSlot {
        std::optional<std::uint64_t> control_token; // present exactly while the instance is lent
        std::unique_ptr<PluginInstance> instance;
        PluginInstance* lent = nullptr; // while lent: the instance, still processed here
        std::uint32_t latency_samples = 0; // read once, at append
        bool destroyed = false;
        bool bypassed = false;
        PanicCounterHandle panic_counter; // travels with its slot
    };

    // Room for this many slots is reserved up front, so appends up to it do not
    // grow the list between blocks.
    static constexpr std::size_t kInlineSlots = 8;

    // The slot still processing the instance lent under `token`, wherever it moved.
    [[nodiscard]] std::optional<std::size_t> lent_slot(std::uint64_t token) const noexcept;
    // Runs one slot over the input scratch; false when it did not produce output.
    bool process_slot(EffectSlot& slot, PluginInstance& instance, const ProcessContext& context,
                      std::span<const TimedMidiEvent> midi_input, std::size_t samples) noexcept;

    std::vector<EffectSlot> slots_;
    std::vector<float> input_scratch_;
    std::vector<float> output_scratch_;
    audio_api::FixedMidiEventBuffer midi_output_scratch_;
};

// The same chain, as the owned interface the mixer and nodes hold.
[[nodiscard]] std::unique_ptr<PluginEffectChainProcessor> new_plugin_effect_chain(std::uint32_t max_frames);

} // namespace daw::plugin_api
