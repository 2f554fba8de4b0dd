#pragma once
// The path of master commands to the audio thread: the engine's render-plan
// compiler, the 64-entry command ring and the ring that hands applied entries
// back. Control threads (any number) call `send`, serialised by the compiler
// lock and then the producer lock; the audio thread alone calls the
// `*_realtime` operations, which never allocate, free, lock or wait. A full
// ring refuses the command: its plug-ins are destroyed and it is freed on the
// sender's thread, and `send` answers "audio command queue is full".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_graph/render_plan.hpp"
#include "daw/core/spsc_ring.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/engine/queued_master_command.hpp"
#include "daw/mixer/delay_line.hpp"
#include "daw/mixer/render_plan_compiler.hpp"

namespace daw::engine {

// One ring entry: the command, the plan compiled for it, and the delay lines
// the mixer takes while applying both. After the audio thread applied it, the
// entry holds only what is left over (the mixer's spent delay-line reserve and
// moved-from payloads) and travels back to be freed off the audio thread.
struct MasterCommandEntry {
    MasterCommand command;
    std::optional<CompiledMixerGraph> graph;
    DelayLineReserve delay_lines;
};

class MasterCommandQueue {
public:
    static constexpr std::size_t kCapacity = 64;
    // Applied entries in flight back to the senders: at most the ring's
    // content, one entry being applied and one pushed meanwhile.
    static constexpr std::size_t kSpentCapacity = 2 * kCapacity + 2;

    // `compiler` describes the mixer the audio thread starts with; `presence`
    // says which delay lines that mixer already holds.
    explicit MasterCommandQueue(RenderPlanCompiler compiler, DelayLinePresence presence = {});
    ~MasterCommandQueue();
    MasterCommandQueue(const MasterCommandQueue&) = delete;
    MasterCommandQueue& operator=(const MasterCommandQueue&) = delete;

    // ---- Control threads ----
    // Prepares the command on this thread and queues it with its plan.
    std::expected<void, audio_api::AudioError> send(MasterCommand command);
    // The compiler of the graph the audio thread will have once every queued command is applied.
    [[nodiscard]] RenderPlanCompiler compiler_snapshot() const;
    // The last MIDI epoch queued with `AdvanceMidiEpoch` (0 before any).
    [[nodiscard]] std::uint64_t queued_midi_epoch() const;
    // Frees the entries the audio thread has handed back; `send` does it too.
    std::size_t release_spent_entries();

    // ---- Audio thread ----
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
    mutable std::mutex compiler_mutex_; // taken first
    RenderPlanCompiler compiler_;
    DelayLinePresence presence_;
    std::uint64_t queued_midi_epoch_ = 0;
    std::mutex producer_mutex_; // taken second
    core::SpscRing<MasterCommandEntry> ring_;
    core::SpscRing<MasterCommandEntry> spent_;
    std::atomic<std::uint64_t> leaked_spent_{0};
};

} // namespace daw::engine
