#pragma once
// What the plug-in control worker and the audio thread tell each other while an
// instance is lent for state transfer: the slot a transaction names, the
// commands (worker to audio thread) and events (audio thread to worker) on two
// lock-free rings of 8, the hand-off cell that carries an instance back, and
// the control error codes with the engine error each one becomes. The rings
// and the cell are shared by exactly one worker and one audio port; whichever
// side lets go last destroys what is left in them (never the audio thread).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/core/source_id.hpp"
#include "daw/core/spsc_ring.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

namespace daw::plugin_host {

using audio_api::AudioError;
using core::AudioSourceId;
using plugin_api::PluginInstance;

struct PluginControlTarget {
    enum class SlotKind : std::uint8_t { Instrument = 0, MidiProcessor = 1, Effect = 2 };
    AudioSourceId source_id; // the instrument node, or the owner of an effect chain
    SlotKind kind = SlotKind::Instrument;
    std::uint8_t index = 0; // ignored for the instrument
    friend bool operator==(const PluginControlTarget&, const PluginControlTarget&) = default;
};

// Why the audio side refused a step; a slot's `ControlSlotRefusal` r is r + 1.
enum class PluginControlErrorCode : std::uint8_t {
    RevisionChanged = 0,
    TargetNotFound = 1,
    TargetBusy = 2,
    TransactionStale = 3,
    ParameterFlushFailed = 4,
};

// The engine I/O error of a code, e.g. "plugin control target not found".
[[nodiscard]] AudioError callback_error(PluginControlErrorCode code);

struct PluginControlCommand {
    enum class Kind : std::uint8_t { Detach, Restore };
    Kind kind = Kind::Detach;
    std::uint64_t token = 0;
    std::uint64_t project_revision = 0;
    PluginControlTarget target;
};

struct PluginControlEvent {
    enum class Kind : std::uint8_t { Detached, Restored, Failed };
    Kind kind = Kind::Failed;
    PluginControlErrorCode code = PluginControlErrorCode::TargetNotFound; // Failed only
    // Detached: the lent instance. Failed: the instance of a refused restore.
    std::unique_ptr<PluginInstance> instance;
    std::uint64_t token = 0;
    std::uint64_t project_revision = 0;
    PluginControlTarget target;
};

// Carries the instance of a restore. The worker puts it in before queueing the
// restore command; the audio thread claims it when it serves that command, or
// the worker withdraws it when the restore is not served in time. An atomic
// exchange decides who owns it, so a late restore finds the cell empty.
class RestoreHandOff {
public:
    RestoreHandOff() = default;
    RestoreHandOff(const RestoreHandOff&) = delete;
    RestoreHandOff& operator=(const RestoreHandOff&) = delete;
    ~RestoreHandOff();

    // Worker thread.
    void offer(std::uint64_t token, std::unique_ptr<PluginInstance> instance) noexcept;
    std::unique_ptr<PluginInstance> withdraw() noexcept;
    // Audio thread: the instance offered under `token`, or null.
    std::unique_ptr<PluginInstance> claim(std::uint64_t token) noexcept;

private:
    std::atomic<std::uint64_t> token_{0};
    std::atomic<PluginInstance*> instance_{nullptr};
};

inline constexpr std::size_t kPluginControlRingCapacity = 8;

struct PluginControlRings {
    core::SpscRing<PluginControlCommand> commands{kPluginControlRingCapacity};
    core::SpscRing<PluginControlEvent> events{kPluginControlRingCapacity};
    RestoreHandOff restore;
    // Instances whose restore was not served in time: their slot may still
    // play them, so they go only with the rings, once neither side runs.
    // Worker thread only.
    std::vector<std::unique_ptr<PluginInstance>> unreturned;

    PluginControlRings() = default;
    PluginControlRings(const PluginControlRings&) = delete;
    PluginControlRings& operator=(const PluginControlRings&) = delete;
    // Destroys every instance still travelling in an event, and the unreturned ones.
    ~PluginControlRings();
};

// Lets a plug-in go for good off the audio thread: `destroy` (its error
// ignored, a throw contained), then the instance is freed.
void destroy_plugin_instance(std::unique_ptr<PluginInstance> instance) noexcept;

} // namespace daw::plugin_host
