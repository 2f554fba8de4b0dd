/*
 * Passes a two-channel buffer through a list of plug-in slots, each one processing the result of
 * the one before. The audio sits in `input_scratch_`, a slot renders into `output_scratch_`, and
 * only a successful result is copied back for the next slot. An instance can be taken out under a
 * token with `detach_for_control` and handed back with `restore_from_control`; in between, the raw
 * `lent` pointer keeps it playing until `end_lend`. Nothing here locks the slot list, so the
 * caller has to keep edits and processing apart; the panic counters are the atomic part.
 */
#include "daw/plugin_api/plugin_effect_chain.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "daw/core/fatal_invariant.hpp"

namespace daw::plugin_api {

// Both scratch buffers get two samples per frame here so that processing need not allocate: 512
// frames give 1024 floats each. A longer block is later left unprocessed rather than split.
PluginEffectChain::PluginEffectChain(std::uint32_t max_frames)
    : input_scratch_(std::size_t{max_frames} * 2, 0.0f), output_scratch_(std::size_t{max_frames} * 2, 0.0f) {
    // Appends up to this many slots do not reallocate the list.
    slots_.reserve(kInlineSlots);
}

std::size_t PluginEffectChain::append(std::unique_ptr<PluginInstance> instance) {
    return append_with_panic_counter(std::move(instance), make_panic_counter());
}

// Takes the counter from the caller, so one obtained from `take_slot` can go on counting when its
// instance is put back. A null instance or counter is a fatal error, which is why later code uses
// `panic_counter` without checking it.
std::size_t PluginEffectChain::append_with_panic_counter(std::unique_ptr<PluginInstance> instance,
                                                         PanicCounterHandle panic_counter) {
    if (!instance) core::fatal_invariant("PluginEffectChain::append needs an instance");
    if (!panic_counter) core::fatal_invariant("PluginEffectChain::append needs a panic counter");
    // Read before the move below, which leaves `instance` empty.
    const std::uint32_t latency = instance->descriptor().latency_samples;
    slots_.push_back(
        EffectSlot{std::nullopt, std::move(instance), nullptr, latency, false, false, std::move(panic_counter)});
    return slots_.size() - 1;
}

std::unique_ptr<PluginInstance> PluginEffectChain::remove(std::size_t slot) { return take_slot(slot).instance; }

// Later slots move down by one, so indexes held elsewhere go stale. For a slot whose instance is
// detached, the result carries a null instance, and the token disappears with the slot, so a later
// restore is refused. An index out of range gives an empty result.
RemovedEffectSlot PluginEffectChain::take_slot(std::size_t slot) {
    if (slot >= slots_.size()) return {};
    RemovedEffectSlot removed{std::move(slots_[slot].instance), std::move(slots_[slot].panic_counter)};
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(slot));
    return removed;
}

bool PluginEffectChain::set_bypassed(std::size_t slot, bool bypassed) noexcept {
    if (slot >= slots_.size()) return false;
    slots_[slot].bypassed = bypassed;
    return true;
}

// Changes only the figure kept in the slot; the instance's descriptor is read once, on append.
bool PluginEffectChain::set_latency(std::size_t slot, std::uint32_t latency_samples) noexcept {
    if (slot >= slots_.size()) return false;
    slots_[slot].latency_samples = latency_samples;
    return true;
}

// The slots stay in the list, and the flag keeps a second call from destroying an instance twice.
// Errors are dropped so that one failing plug-in does not stop the rest.
void PluginEffectChain::destroy_all() {
    for (EffectSlot& slot : slots_) {
        if (slot.destroyed) continue;
        if (slot.instance) (void)slot.instance->destroy();
        slot.destroyed = true;
    }
}

std::uint32_t PluginEffectChain::total_latency_samples() const noexcept {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t total = 0;
    for (const EffectSlot& slot : slots_) {
        if (slot.bypassed) continue;
        // The comparison is made by subtraction because the sum could wrap. With a total of
        // 4294967290 and a latency of 10, only 5 are left below the maximum, so the total stays at
        // the maximum.
        total = slot.latency_samples > kMax - total ? kMax : total + slot.latency_samples;
    }
    return total;
}

// Bypassed slots are listed too, so an entry's index equals its slot index.
std::vector<LatencySlot> PluginEffectChain::latency_slots() const {
    std::vector<LatencySlot> out;
    out.reserve(slots_.size());
    for (const EffectSlot& slot : slots_) out.push_back({slot.latency_samples, slot.bypassed});
    return out;
}

PluginInstance* PluginEffectChain::slot_instance_mut(std::size_t slot) noexcept {
    return slot < slots_.size() ? slots_[slot].instance.get() : nullptr;
}

// Moves ownership to the caller while the slot keeps a raw pointer for processing. The holder must
// therefore keep the instance alive until `end_lend` or a successful restore.
std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal>
PluginEffectChain::detach_for_control(std::size_t slot, std::uint64_t token) noexcept {
    if (slot >= slots_.size()) return std::unexpected(ControlSlotRefusal::NotFound);
    EffectSlot& s = slots_[slot];
    if (s.control_token || !s.instance) return std::unexpected(ControlSlotRefusal::Busy);
    s.control_token = token;
    // Must come before the move on the next line, which nulls `s.instance`.
    s.lent = s.instance.get();
    return std::move(s.instance);
}

// Matches only while the `lent` pointer is set, so a token whose lend has ended is no longer found
// here.
std::optional<std::size_t> PluginEffectChain::lent_slot(std::uint64_t token) const noexcept {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].lent != nullptr && slots_[i].control_token == token) return i;
    }
    return std::nullopt;
}

// From here on the slot passes audio through unchanged. Its token stays, so the slot still counts
// as busy and can still be restored by its index.
void PluginEffectChain::end_lend(std::uint64_t token) noexcept {
    if (const auto found = lent_slot(token)) slots_[*found].lent = nullptr;
}

std::expected<void, ControlRestoreRefused>
PluginEffectChain::restore_from_control(std::size_t slot, std::uint64_t token,
                                        std::unique_ptr<PluginInstance> instance) noexcept {
    // The lent slot plays on where it went when an earlier slot was removed.
    if (const auto found = lent_slot(token)) slot = *found;
    // Each refusal hands the instance back inside the error, so a failed restore does not destroy
    // it.
    if (slot >= slots_.size()) return std::unexpected(ControlRestoreRefused{ControlSlotRefusal::NotFound, std::move(instance)});
    EffectSlot& s = slots_[slot];
    if (!s.control_token || *s.control_token != token || s.instance) {
        return std::unexpected(ControlRestoreRefused{ControlSlotRefusal::Stale, std::move(instance)});
    }
    s.instance = std::move(instance);
    s.lent = nullptr;
    s.control_token.reset();
    return {};
}

bool PluginEffectChain::reorder(std::span<const std::uint8_t> permutation) noexcept {
    const std::size_t n = slots_.size();
    if (permutation.size() != n) return false;
    // Once a lend has ended, a detached slot is found only by the index its holder passes in, so
    // moving slots now could make the restore fail.
    if (std::any_of(slots_.begin(), slots_.end(), [](const EffectSlot& s) { return s.control_token.has_value(); })) {
        return false;
    }
    // Entries are single bytes, so 256 flags cover every value a permutation can hold.
    std::array<bool, 256> seen{};
    // Rejecting repeats also bounds the size: more than 256 single-byte entries must contain a
    // repeat, so `placed` is not indexed past its end.
    for (std::uint8_t source : permutation) {
        if (source >= n || seen[source]) return false;
        seen[source] = true;
    }
    // Apply in place by following each cycle: new[j] = old[permutation[j]].
    std::array<bool, 256> placed{};
    for (std::size_t start = 0; start < n; ++start) {
        if (placed[start]) continue;
        // With slots A B C and permutation 2 0 1, A is carried, C goes to 0, B goes to 2, and the
        // entry for 1 names the start, so A lands there: C A B. A slot that keeps its place skips
        // the inner loop.
        EffectSlot carried = std::move(slots_[start]);
        std::size_t j = start;
        while (permutation[j] != start) {
            slots_[j] = std::move(slots_[permutation[j]]);
            placed[j] = true;
            j = permutation[j];
        }
        slots_[j] = std::move(carried);
        placed[j] = true;
    }
    return true;
}

std::uint32_t PluginEffectChain::panic_count(std::size_t slot) const noexcept {
    return slot < slots_.size() ? slots_[slot].panic_counter->load(std::memory_order_relaxed) : 0;
}

PanicCounterHandle PluginEffectChain::panic_count_handle(std::size_t slot) const noexcept {
    return slot < slots_.size() ? slots_[slot].panic_counter : nullptr;
}

void PluginEffectChain::reset_panic_count(std::size_t slot) noexcept {
    if (slot < slots_.size()) slots_[slot].panic_counter->store(0, std::memory_order_relaxed);
}

void PluginEffectChain::process_in_place_with_transport(std::uint64_t sample_position, std::uint32_t sample_rate,
                                                        std::span<const TimedMidiEvent> midi_input,
                                                        std::span<float> buffer, bool playing) noexcept {
    // Keeps the frame count within 32 bits. An odd sample count is caught by the next call: 5
    // samples give 2 frames, and 4 is not 5.
    if (sample_rate == 0 || buffer.size() / 2 > std::numeric_limits<std::uint32_t>::max()) return;
    ProcessContext context;
    context.sample_position = sample_position;
    context.sample_rate = sample_rate;
    context.frames = static_cast<std::uint32_t>(buffer.size() / 2);
    context.tempo_bpm = 120.0f;
    context.playing = playing;
    process_in_place_with_context(context, midi_input, buffer);
}

void PluginEffectChain::process_in_place_with_context(const ProcessContext& context,
                                                      std::span<const TimedMidiEvent> midi_input,
                                                      std::span<float> buffer) noexcept {
    const std::size_t samples = buffer.size();
    // A block that fails these checks leaves the caller's buffer as it was.
    if (samples == 0 || slots_.empty() || samples > input_scratch_.size() ||
        samples != std::size_t{context.frames} * 2) {
        return;
    }
    std::copy(buffer.begin(), buffer.end(), input_scratch_.begin());
    for (EffectSlot& slot : slots_) {
        PluginInstance* const playing = slot.instance ? slot.instance.get() : slot.lent;
        if (slot.bypassed || playing == nullptr) continue;
        // After a failure `input_scratch_` still holds the audio from before this slot, so a
        // broken plug-in acts like a bypassed one.
        if (process_slot(slot, *playing, context, midi_input, samples)) {
            std::copy_n(output_scratch_.begin(), samples, input_scratch_.begin());
        }
    }
    std::copy_n(input_scratch_.begin(), samples, buffer.begin());
}

bool PluginEffectChain::process_slot(EffectSlot& slot, PluginInstance& instance, const ProcessContext& context,
                                     std::span<const TimedMidiEvent> midi_input, std::size_t samples) noexcept {
    // Clears what the previous slot rendered, so a plug-in that writes nothing yields silence.
    std::fill_n(output_scratch_.begin(), samples, 0.0f);
    const auto input = InputAudioBuffer::create(std::span<const float>(input_scratch_.data(), samples), context.frames, 2);
    const auto output = OutputAudioBuffer::create(std::span<float>(output_scratch_.data(), samples), context.frames, 2);
    if (!input || !output) return false;
    auto block = PluginProcessBlock::create(context, *input, *output, midi_input, midi_output_scratch_);
    if (!block) return false; // a refused block skips the slot without counting a failure
    bool succeeded = false;
    try {
        succeeded = instance.process_audio(*block).has_value();
    } catch (...) {
        // Plug-in code threw; it must not leave the audio thread's call.
    }
    // An error result and an exception count alike. Relaxed order is enough because no other data
    // is published through the counter.
    if (!succeeded) slot.panic_counter->fetch_add(1, std::memory_order_relaxed);
    return succeeded;
}

std::unique_ptr<PluginEffectChainProcessor> new_plugin_effect_chain(std::uint32_t max_frames) {
    return std::make_unique<PluginEffectChain>(max_frames);
}

} // namespace daw::plugin_api
