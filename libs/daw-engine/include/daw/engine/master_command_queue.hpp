#pragma once
// The path of master commands to the audio thread: the engine's render-plan
// compiler, the 64-entry command ring and the ring that hands applied entries
// back. Control threads (any number) call `send`, serialised by the compiler
// lock and then the producer lock, `send_list`, which queues a list of commands
// whole or not at all, and `send_transport`, which takes only the producer lock
// and so never waits behind a compile. The last 8 slots are kept for transport
// commands: `send` answers "audio command queue is full" once fewer than 9 are
// free, `send_list` once its commands would leave fewer than 8, and
// `send_transport` only when none is. A command refused by `send` is freed on
// the sender's thread (its plug-ins destroyed first); refused lists and
// transport commands are handed back. Between `hold_publication` and
// `release_publication` what is queued stays out of the audio thread's sight,
// the clock positions of transport commands with it, and becomes visible at
// once: the audio thread applies a transport jump and the commands that go
// with it in one block. The audio thread alone calls the `*_realtime`
// operations, which never allocate, free, lock or wait.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_graph/render_plan.hpp"
#include "daw/core/spsc_ring.hpp"
#include "daw/engine/engine_rate_cell.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/engine/queued_master_command.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/mixer/delay_line.hpp"
#include "daw/mixer/render_plan_compiler.hpp"

namespace daw::engine {

// One ring entry: the command, the plan compiled for it, the delay lines the
// mixer takes while applying both and the pieces its structural changes take
// (map entries, chains, bus buffers, send lists, larger maps). After the audio
// thread applied it, the entry holds only what is left over (spent reserves,
// what the mixer let go of and moved-from payloads) and travels back to be
// freed off the audio thread.
struct MasterCommandEntry {
    MasterCommand command;
    std::optional<CompiledMixerGraph> graph;
    DelayLineReserve delay_lines;
    mixer::Mixer::Reserve mixer_reserve{};
};

// A position the transport mirror stores into the clock when, and only when,
// its command is certain to be queued.
struct ClockPositionStore {
    SharedAudioClock& clock;
    std::uint64_t position = 0;
};

struct RefusedTransportCommand {
    TransportCommand command; // unchanged, for the caller to send again later
    audio_api::AudioError error;
};

// A list none of whose commands was queued, in its order, for the caller to
// send again or to drop (plug-ins first, see `destroy_owned_plugins_on_control_thread`).
struct RefusedCommandList {
    std::vector<MasterCommand> commands;
    audio_api::AudioError error;
};

class MasterCommandQueue {
public:
    static constexpr std::size_t kCapacity = 64;
    // Slots only `send_transport` may fill.
    static constexpr std::size_t kTransportReserve = 8;
    // Entries the audio thread keeps after taking them out of the ring (the
    // automation it holds until its block, see held_automation.hpp).
    static constexpr std::size_t kHeldCapacity = 32;
    // Applied entries in flight back to the senders: at most the ring's
    // content plus the entries pushed by senders that have not released yet,
    // plus every held entry let go of at once.
    static constexpr std::size_t kSpentCapacity = 2 * kCapacity + 2 + kHeldCapacity;

    // `compiler` describes the mixer the audio thread starts with; `presence`
    // says which delay lines that mixer already holds. Metronomes are prepared
    // at the rate `engine_rate` holds when they are sent; it must outlive the
    // queue. The mixer must come with `Mixer::ensure_realtime_headroom` done.
    MasterCommandQueue(RenderPlanCompiler compiler, const EngineRateCell& engine_rate, DelayLinePresence presence = {});
    ~MasterCommandQueue();
    MasterCommandQueue(const MasterCommandQueue&) = delete;
    MasterCommandQueue& operator=(const MasterCommandQueue&) = delete;

    // ---- Control threads ----
    // Prepares the command on this thread and queues it with its plan.
    std::expected<void, audio_api::AudioError> send(MasterCommand command);
    // Prepares the commands in order, each against the graph the ones before
    // it leave, and queues all of them or none; other senders' commands never
    // come between them. A list longer than the ordinary slots never fits.
    std::expected<void, RefusedCommandList> send_list(std::vector<MasterCommand> commands);
    // Queues a transport command without touching the compiler; stores
    // `position` first when one is given and a slot is free.
    std::expected<void, RefusedTransportCommand> send_transport(TransportCommand command,
                                                                std::optional<ClockPositionStore> position = {});
    // Holds back what is queued from now on, from every sender, until the
    // release; holding twice is holding once, and releasing without a hold
    // does nothing. The holder must release soon: the audio thread takes no
    // command meanwhile.
    void hold_publication();
    void release_publication();
    // The compiler of the graph the audio thread will have once every queued command is applied.
    [[nodiscard]] RenderPlanCompiler compiler_snapshot() const;
    // The last MIDI epoch queued with `AdvanceMidiEpoch` (0 before any).
    [[nodiscard]] std::uint64_t queued_midi_epoch() const noexcept {
        return queued_midi_epoch_.load(std::memory_order_acquire);
    }
    // Frees the entries the audio thread has handed back; both sends do it too.
    std::size_t release_spent_entries();

    // ---- Audio thread; or a control thread once no block can run ----
    [[nodiscard]] std::optional<MasterCommandEntry> pop_realtime() noexcept;
    // Hands an applied entry back; should the spent ring ever be full the
    // entry is leaked and counted rather than freed here.
    void return_spent_realtime(MasterCommandEntry&& entry) noexcept;
    [[nodiscard]] std::uint64_t leaked_spent_entries() const noexcept {
        return leaked_spent_.load(std::memory_order_relaxed);
    }

    // Approximate while both sides run.
    [[nodiscard]] std::size_t queued() const noexcept { return ring_.size(); }

private:
    // Queues `commands` whole or answers why not, leaving them in place.
    std::expected<void, audio_api::AudioError> queue_whole(std::span<MasterCommand> commands);
    // Larger maps for the reserve of a command about to be queued, when the
    // last shape the audio thread reported leaves less than the headroom.
    void plan_map_growth(mixer::Mixer::ReserveNeeds& needs, const MasterCommand& command);

    const EngineRateCell& engine_rate_;
    mutable std::mutex compiler_mutex_; // taken first
    RenderPlanCompiler compiler_;
    DelayLinePresence presence_;
    std::mutex producer_mutex_; // taken second
    core::SpscRing<MasterCommandEntry> ring_;
    bool held_ = false;                            // under the producer lock
    std::optional<ClockPositionStore> held_clock_; // the last position stored while held
    std::atomic<std::uint64_t> queued_midi_epoch_{0}; // written under the producer lock
    // Map capacity promised by larger maps already queued, and the shape of
    // the last project runtime queued (compiler lock).
    std::size_t promised_entry_capacity_ = 0;
    std::size_t promised_instrument_track_capacity_ = 0;
    mixer::Mixer::Shape replacement_shape_;
    std::mutex spent_mutex_; // the spent ring's consumer side; always taken last
    core::SpscRing<MasterCommandEntry> spent_;
    mixer::Mixer::Shape reported_shape_;  // under the spent lock
    std::size_t replacements_in_flight_ = 0; // under the spent lock
    std::atomic<std::uint64_t> leaked_spent_{0};
};

} // namespace daw::engine
