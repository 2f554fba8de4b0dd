/*
 * Works on the table of live plug-in instances and on the MIDI processor and effect chains of
 * their owners: it plans removals, drops whole instruments and lists chains. Methods that need
 * several tables take them in one order, entries, MIDI processors, effects, so that two threads
 * cannot each hold a table the other waits for. Whole operations are coordinated separately, by a
 * gate mutex and a count of sharers: shared operations overlap, an exclusive one waits until they
 * have ended.
 */
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

#include "chain_position.hpp"

#include "daw/core/fatal_invariant.hpp"

namespace korvanel::plugin_runtime {
namespace {

// The owner's list of a chain table, or an empty one.
const std::vector<AudioSourceId>& chain_of(const PluginInstanceMap::Chains& chains, AudioSourceId owner) {
    // Static, so the reference returned for an owner without a list stays valid after the call.
    static const std::vector<AudioSourceId> none;
    const auto it = chains.find(owner);
    return it == chains.end() ? none : it->second;
}

// `first` (when given), then the owner's MIDI processors, then its effects.
std::vector<AudioSourceId> chain_sources(std::optional<AudioSourceId> first, AudioSourceId owner,
                                         const PluginInstanceMap::Chains& midi,
                                         const PluginInstanceMap::Chains& effects) {
    const auto& processors = chain_of(midi, owner);
    const auto& inserts = chain_of(effects, owner);
    std::vector<AudioSourceId> sources;
    sources.reserve(1 + processors.size() + inserts.size());
    if (first) sources.push_back(*first);
    sources.insert(sources.end(), processors.begin(), processors.end());
    sources.insert(sources.end(), inserts.begin(), inserts.end());
    return sources;
}

// The member's slot in the owner's list, or why there is none.
std::expected<std::uint8_t, std::string> slot_in(const PluginInstanceMap::Chains& chains, AudioSourceId owner,
                                                 AudioSourceId member, std::string_view missing,
                                                 std::string_view too_far) {
    const auto position = chain_position(chains, owner, member);
    if (!position) return std::unexpected(std::string(missing));
    // Position 255 is the last that fits; 256 would wrap to slot 0 in the cast below and name
    // another member.
    if (*position > kMaxSlotIndex) return std::unexpected(std::string(too_far));
    return static_cast<std::uint8_t>(*position);
}

// Built in place: moving a finished plan into the result trips a false
// "may be used uninitialized" warning of g++ 12.
template <typename Plan>
std::expected<PluginRemovalPlan, std::string> plan_of(Plan plan) {
    return std::expected<PluginRemovalPlan, std::string>(std::in_place, std::move(plan));
}

} // namespace

const PluginIdentifier& PluginInstanceKind::identifier() const noexcept {
    // The explicit return type keeps this a reference into the held alternative; a deduced one
    // would be a copy, and the caller's reference would dangle.
    return std::visit([](const auto& kind) -> const PluginIdentifier& { return kind.identifier; }, value);
}

// Runs before either operation lock is tried, so a call from the main thread is caught even when
// the lock happens to be free.
void refuse_plugin_runtime_lock_on_main_thread(const daw::audio_api::MainThreadDispatcher& main_thread) {
    if (main_thread.is_main_thread()) daw::core::fatal_invariant("plugin runtime lock taken on the main thread");
}

PluginInstanceMap::SharedOperation PluginInstanceMap::share_operation(
    const daw::audio_api::MainThreadDispatcher& main_thread) {
    refuse_plugin_runtime_lock_on_main_thread(main_thread);
    // Held only while the sharer is counted, which lets sharers overlap. An exclusive operation
    // keeps the gate, so newcomers block here until it ends.
    const std::scoped_lock gate(operation_lock_);
    const std::scoped_lock count(sharers_mutex_);
    ++sharers_;
    return SharedOperation(*this);
}

PluginInstanceMap::SharedOperation::~SharedOperation() {
    // A null map means there is no count to give back.
    if (map_ == nullptr) return;
    {
        // The gate is not taken here: an exclusive operation holds it while waiting for this very
        // countdown, and both would block for good.
        const std::scoped_lock count(map_->sharers_mutex_);
        --map_->sharers_;
    }
    map_->sharers_ended_.notify_all();
}

std::unique_lock<std::mutex> PluginInstanceMap::lock_operation(const daw::audio_api::MainThreadDispatcher& main_thread) {
    refuse_plugin_runtime_lock_on_main_thread(main_thread);
    std::unique_lock gate(operation_lock_);
    // Holding the gate keeps new sharers out while those inside end.
    std::unique_lock count(sharers_mutex_);
    // The wait releases the count's mutex but not the gate, so sharers can leave while none can
    // enter. A thread that still holds a shared operation must not call this, as it would wait for
    // itself.
    sharers_ended_.wait(count, [this] { return sharers_ == 0; });
    // The gate alone is enough from here on, since a new sharer has to pass it before it is
    // counted.
    return gate;
}

// Computes the plan and changes nothing. A slot in it holds good only until the owner's chain is
// next edited, which the table locks no longer prevent after the return.
std::expected<PluginRemovalPlan, std::string> PluginInstanceMap::removal_plan(AudioSourceId source) const {
    const auto entries = this->entries();
    const auto midi = midi_processor_chains();
    const auto effects = effect_chains();
    const auto entry = entries->find(source);
    // A source without an entry still gets an instrument plan, made of the source itself and the
    // chain lists filed under it, with no track id.
    if (entry == entries->end()) {
        return plan_of(PluginRemovalPlan::Instrument{chain_sources(source, source, *midi, *effects), {}});
    }
    const auto& kind = entry->second.value;
    if (const auto* effect = std::get_if<PluginInstanceKind::InsertEffect>(&kind)) {
        auto slot = slot_in(*effects, effect->owner, source, "effect entry is missing from owner chain",
                            "effect slot index exceeds u8");
        if (!slot) return std::unexpected(std::move(slot.error()));
        return plan_of(PluginRemovalPlan::EffectSlot{effect->owner, *slot});
    }
    if (const auto* processor = std::get_if<PluginInstanceKind::MidiProcessor>(&kind)) {
        auto slot = slot_in(*midi, processor->owner, source, "MIDI processor entry is missing from owner chain",
                            "MIDI processor slot index exceeds u8");
        if (!slot) return std::unexpected(std::move(slot.error()));
        return plan_of(PluginRemovalPlan::MidiProcessorSlot{processor->owner, *slot});
    }
    // The other two kinds have returned above, so the entry is an instrument; a further kind added
    // to the variant would make this std::get throw.
    return plan_of(PluginRemovalPlan::Instrument{chain_sources(source, source, *midi, *effects),
                                                 std::get<PluginInstanceKind::Instrument>(kind).track_id});
}

std::vector<AudioSourceId> PluginInstanceMap::remove_instrument_owner(AudioSourceId owner) {
    auto entries = this->entries();
    auto midi = midi_processor_chains();
    auto effects = effect_chains();
    // Collected before the lists are erased, as the member ids come from them. Owner 7 with MIDI
    // processor 8 and effects 9 and 10 gives 7, 8, 9, 10, and the loop below then erases the
    // owner's entry along with the members'.
    std::vector<AudioSourceId> dropped = chain_sources(owner, owner, *midi, *effects);
    midi->erase(owner);
    effects->erase(owner);
    for (const AudioSourceId id : dropped) entries->erase(id);
    return dropped;
}

std::optional<AudioSourceId> PluginInstanceMap::instrument_for_track(std::string_view track_id) const {
    const auto entries = this->entries();
    for (const auto& [id, kind] : *entries) {
        const auto* instrument = std::get_if<PluginInstanceKind::Instrument>(&kind.value);
        if (instrument != nullptr && instrument->track_id == track_id) return id;
    }
    return std::nullopt;
}

std::vector<InstrumentChain> PluginInstanceMap::instrument_chains() const {
    const auto entries = this->entries();
    const auto midi = midi_processor_chains();
    const auto effects = effect_chains();
    std::vector<InstrumentChain> chains;
    for (const auto& [id, kind] : *entries) {
        if (!std::holds_alternative<PluginInstanceKind::Instrument>(kind.value)) continue;
        // The instrument is left out of its own member list; aggregate_instrument_delays adds its
        // latency separately and would otherwise count it twice.
        chains.push_back({id, chain_sources(std::nullopt, id, *midi, *effects)});
    }
    return chains;
}

} // namespace korvanel::plugin_runtime
