#include "daw/engine/master_command_queue.hpp"

#include <vector>

#include "daw/core/fatal_invariant.hpp"

namespace daw::engine {

namespace {

void leak(MasterCommandEntry&& entry) noexcept {
    // A union member is never destroyed implicitly, so nothing it owns is freed.
    union Leaked {
        MasterCommandEntry value;
        explicit Leaked(MasterCommandEntry&& e) noexcept : value(std::move(e)) {}
        ~Leaked() {}
    };
    [[maybe_unused]] Leaked leaked(std::move(entry));
}

constexpr std::size_t kOrdinarySlots = MasterCommandQueue::kCapacity - MasterCommandQueue::kTransportReserve;

} // namespace

MasterCommandQueue::MasterCommandQueue(RenderPlanCompiler compiler, const EngineRateCell& engine_rate,
                                       DelayLinePresence presence)
    : engine_rate_(engine_rate),
      compiler_(std::move(compiler)),
      presence_(presence),
      ring_(kCapacity),
      spent_(kSpentCapacity) {}

MasterCommandQueue::~MasterCommandQueue() = default;

std::expected<void, audio_api::AudioError> MasterCommandQueue::send(MasterCommand command) {
    release_spent_entries();
    std::lock_guard compiler_lock(compiler_mutex_);
    QueuedMasterCommand queued = QueuedMasterCommand::prepare(std::move(command), compiler_,
                                                              engine_rate_.load(std::memory_order_relaxed));
    DelayLinePresence presence = presence_;
    const std::size_t lines = delay_lines_needed(queued, compiler_, presence);
    MasterCommandEntry entry{std::move(queued.command), std::move(queued.graph),
                             lines > 0 ? DelayLineReserve::with_lines(lines) : DelayLineReserve{}};
    const auto epoch = std::get_if<MasterCommand::AdvanceMidiEpoch>(&entry.command.value);
    const std::uint64_t epoch_value = epoch ? epoch->epoch : 0;

    {
        // Under this lock the ring can only empty, so a free slot seen here stays free.
        std::lock_guard producer_lock(producer_mutex_);
        if (ring_.size() >= kOrdinarySlots || !ring_.try_push(entry)) {
            entry.command.destroy_owned_plugins_on_control_thread();
            return std::unexpected(audio_api::AudioError::command_queue_full());
        }
        if (epoch) queued_midi_epoch_.store(epoch_value, std::memory_order_release);
    }
    if (queued.compiler) compiler_ = std::move(*queued.compiler);
    presence_ = presence;
    return {};
}

std::expected<void, RefusedTransportCommand> MasterCommandQueue::send_transport(
    TransportCommand command, std::optional<ClockPositionStore> position) {
    {
        std::lock_guard producer_lock(producer_mutex_);
        if (ring_.size() >= kCapacity) {
            return std::unexpected(
                RefusedTransportCommand{std::move(command), audio_api::AudioError::command_queue_full()});
        }
        const auto* epoch = std::get_if<MasterCommand::AdvanceMidiEpoch>(&command);
        const std::uint64_t epoch_value = epoch ? epoch->epoch : 0;
        const bool advances_epoch = epoch != nullptr;
        if (position) position->clock.set_position(position->position);
        MasterCommandEntry entry{to_master_command(std::move(command)), std::nullopt, DelayLineReserve{}};
        if (!ring_.try_push(entry)) core::fatal_invariant("the command ring refused a push into a free slot");
        if (advances_epoch) queued_midi_epoch_.store(epoch_value, std::memory_order_release);
    }
    release_spent_entries();
    return {};
}

RenderPlanCompiler MasterCommandQueue::compiler_snapshot() const {
    std::lock_guard lock(compiler_mutex_);
    return compiler_;
}

std::size_t MasterCommandQueue::release_spent_entries() {
    // Popped under the lock, freed after it, so no sender waits on a free.
    std::vector<MasterCommandEntry> released;
    {
        std::lock_guard lock(spent_mutex_);
        while (std::optional<MasterCommandEntry> entry = spent_.try_pop()) released.push_back(std::move(*entry));
    }
    return released.size();
}

std::optional<MasterCommandEntry> MasterCommandQueue::pop_realtime() noexcept { return ring_.try_pop(); }

void MasterCommandQueue::return_spent_realtime(MasterCommandEntry&& entry) noexcept {
    if (spent_.try_push(entry)) return;
    leak(std::move(entry));
    leaked_spent_.fetch_add(1, std::memory_order_relaxed);
}

} // namespace daw::engine
