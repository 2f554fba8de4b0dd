#pragma once
// The control side's record of which plug-in instances are live and where they
// hang: instruments with their tracks, effects and MIDI processors with the
// owner whose chain holds them, and each chain's order (position = slot index
// on the audio thread). Any thread but the audio thread; each table has its
// own mutex, taken in the lock order below.

#include "korvanel/plugin_runtime/guarded_table.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/core/source_id.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace korvanel::plugin_runtime {

using daw::core::AudioSourceId;
using daw::plugin_api::PluginIdentifier;

struct PluginInstanceKind {
    struct Instrument {
        std::string track_id;
        PluginIdentifier identifier;
        bool operator==(const Instrument&) const = default;
    };
    struct InsertEffect {
        PluginIdentifier identifier;
        AudioSourceId owner; // an instrument, a bus or a track's input source
        bool operator==(const InsertEffect&) const = default;
    };
    struct MidiProcessor {
        PluginIdentifier identifier;
        AudioSourceId owner; // always an instrument
        bool operator==(const MidiProcessor&) const = default;
    };

    std::variant<Instrument, InsertEffect, MidiProcessor> value;

    [[nodiscard]] const PluginIdentifier& identifier() const noexcept;
    bool operator==(const PluginInstanceKind&) const = default;
};

// What must be torn down to remove one instance.
struct PluginRemovalPlan {
    // The instance, its MIDI processors and its effects, in chain order; the
    // owning track when the instance is a registered instrument.
    struct Instrument {
        std::vector<AudioSourceId> sources;
        std::optional<std::string> track_id;
        bool operator==(const Instrument&) const = default;
    };
    struct EffectSlot {
        AudioSourceId owner;
        std::uint8_t slot = 0;
        bool operator==(const EffectSlot&) const = default;
    };
    struct MidiProcessorSlot {
        AudioSourceId owner;
        std::uint8_t slot = 0;
        bool operator==(const MidiProcessorSlot&) const = default;
    };

    std::variant<Instrument, EffectSlot, MidiProcessorSlot> value;
    bool operator==(const PluginRemovalPlan&) const = default;
};

// One instrument and the members of its chains: MIDI processors, then effects.
struct InstrumentChain {
    AudioSourceId instrument;
    std::vector<AudioSourceId> members;
    bool operator==(const InstrumentChain&) const = default;
};

// Lock order, outermost first: the engine lifecycle lock, the operation lock
// (`lock_plugin_runtime_operation`), the engine state lock, then `entries`,
// `midi_processor_chains`, `effect_chains`, then the registries. An operation
// takes only the tables it needs, in that order, and releases them before it
// returns.
class PluginInstanceMap {
public:
    using Entries = std::unordered_map<AudioSourceId, PluginInstanceKind>;
    using Chains = std::unordered_map<AudioSourceId, std::vector<AudioSourceId>>;
    PluginInstanceMap() = default;
    PluginInstanceMap(const PluginInstanceMap&) = delete;
    PluginInstanceMap& operator=(const PluginInstanceMap&) = delete;

    // The tables, each locked for as long as the access lives.
    [[nodiscard]] GuardedTable<Entries>::Access<Entries> entries() { return entries_.lock(); }
    [[nodiscard]] GuardedTable<Entries>::Access<const Entries> entries() const { return entries_.lock(); }
    [[nodiscard]] GuardedTable<Chains>::Access<Chains> midi_processor_chains() { return midi_processor_chains_.lock(); }
    [[nodiscard]] GuardedTable<Chains>::Access<const Chains> midi_processor_chains() const {
        return midi_processor_chains_.lock();
    }
    [[nodiscard]] GuardedTable<Chains>::Access<Chains> effect_chains() { return effect_chains_.lock(); }
    [[nodiscard]] GuardedTable<Chains>::Access<const Chains> effect_chains() const { return effect_chains_.lock(); }

    // Plug-in runtime operations of one track or instance share the operation
    // gate, so operations of different tracks run side by side (the command
    // dispatcher keeps those of one track or instance in order, one at a time);
    // an operation that spans tracks or tears down what plug-ins hang on takes
    // it alone, waiting until the sharers have ended and keeping new ones out
    // meanwhile. Both are held across waits for the main thread, so taking them
    // there stops the process.
    class SharedOperation {
    public:
        explicit SharedOperation(PluginInstanceMap& map) noexcept : map_(&map) {}
        SharedOperation(SharedOperation&& other) noexcept : map_(std::exchange(other.map_, nullptr)) {}
        SharedOperation& operator=(SharedOperation&&) = delete;
        ~SharedOperation();

    private:
        PluginInstanceMap* map_;
    };
    [[nodiscard]] SharedOperation share_operation(const daw::audio_api::MainThreadDispatcher& main_thread);
    [[nodiscard]] std::unique_lock<std::mutex> lock_operation(const daw::audio_api::MainThreadDispatcher& main_thread);

    // Reads the three tables only. An id without an entry (a bus or track
    // owner, or nothing at all) gives an instrument plan of itself and its chains.
    [[nodiscard]] std::expected<PluginRemovalPlan, std::string> removal_plan(AudioSourceId source) const;
    // Drops the owner's chains and the entries of the owner and every member;
    // answers the dropped ids in instrument-plan order.
    std::vector<AudioSourceId> remove_instrument_owner(AudioSourceId owner);
    // The first instrument of the track in the table's own order.
    [[nodiscard]] std::optional<AudioSourceId> instrument_for_track(std::string_view track_id) const;
    // Every instrument with its chain members; order of the entries table.
    [[nodiscard]] std::vector<InstrumentChain> instrument_chains() const;

private:
    GuardedTable<Entries> entries_;
    GuardedTable<Chains> midi_processor_chains_;
    GuardedTable<Chains> effect_chains_;
    // Held by an exclusive operation for its whole run (sharers waiting to
    // come in meanwhile), and by a sharer only while it counts itself in.
    std::mutex operation_lock_;
    std::mutex sharers_mutex_; // inside `operation_lock_` where both are held
    std::condition_variable sharers_ended_;
    std::size_t sharers_ = 0;
};

// Stops the process with "plugin runtime lock taken on the main thread" when
// called on the main thread. Every taker of a lock that is held across waits
// for the main thread (engine lifecycle, operation, engine state) calls it first.
void refuse_plugin_runtime_lock_on_main_thread(const daw::audio_api::MainThreadDispatcher& main_thread);

} // namespace korvanel::plugin_runtime
