#include "daw/engine/master_command_queue.hpp"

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

} // namespace

MasterCommandQueue::MasterCommandQueue(RenderPlanCompiler compiler, DelayLinePresence presence)
    : compiler_(std::move(compiler)), presence_(presence), ring_(kCapacity), spent_(kSpentCapacity) {}

MasterCommandQueue::~MasterCommandQueue() = default;

std::expected<void, audio_api::AudioError> MasterCommandQueue::send(MasterCommand command) {
    std::lock_guard compiler_lock(compiler_mutex_);
    QueuedMasterCommand queued = QueuedMasterCommand::prepare(std::move(command), compiler_);
    DelayLinePresence presence = presence_;
    const std::size_t lines = delay_lines_needed(queued, compiler_, presence);
    MasterCommandEntry entry{std::move(queued.command), std::move(queued.graph),
                             lines > 0 ? DelayLineReserve::with_lines(lines) : DelayLineReserve{}};
    const auto epoch = std::get_if<MasterCommand::AdvanceMidiEpoch>(&entry.command.value);
    const std::uint64_t epoch_value = epoch ? epoch->epoch : 0;

    std::lock_guard producer_lock(producer_mutex_);
    while (spent_.try_pop()) {
    }
    if (!ring_.try_push(entry)) {
        entry.command.destroy_owned_plugins_on_control_thread();
        return std::unexpected(audio_api::AudioError::command_queue_full());
    }
    if (queued.compiler) compiler_ = std::move(*queued.compiler);
    presence_ = presence;
    if (epoch) queued_midi_epoch_ = epoch_value;
    return {};
}

RenderPlanCompiler MasterCommandQueue::compiler_snapshot() const {
    std::lock_guard lock(compiler_mutex_);
    return compiler_;
}

std::uint64_t MasterCommandQueue::queued_midi_epoch() const {
    std::lock_guard lock(compiler_mutex_);
    return queued_midi_epoch_;
}

std::size_t MasterCommandQueue::release_spent_entries() {
    std::lock_guard lock(producer_mutex_);
    std::size_t released = 0;
    while (spent_.try_pop()) ++released;
    return released;
}

std::optional<MasterCommandEntry> MasterCommandQueue::pop_realtime() noexcept { return ring_.try_pop(); }

void MasterCommandQueue::return_spent_realtime(MasterCommandEntry&& entry) noexcept {
    if (spent_.try_push(entry)) return;
    leak(std::move(entry));
    leaked_spent_.fetch_add(1, std::memory_order_relaxed);
}

} // namespace daw::engine
