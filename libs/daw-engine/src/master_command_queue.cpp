#include "daw/engine/master_command_queue.hpp"

#include <algorithm>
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
// Entries one command may add that the maps' headroom already allows for.
constexpr std::size_t kEntriesPerCommand = 2;

bool replaces_runtime(const MasterCommand& command) noexcept {
    return std::holds_alternative<MasterCommand::ReplaceProjectRuntime>(command.value);
}

// The capacity a larger map gets when `entries` leave less than the headroom in `capacity`.
std::size_t grown_capacity(std::size_t entries, std::size_t capacity) noexcept {
    const std::size_t wanted = entries + mixer::Mixer::kRealtimeHeadroom;
    return wanted > capacity ? 2 * wanted : 0;
}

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
    auto queued = queue_whole(std::span<MasterCommand>(&command, 1));
    if (!queued) command.destroy_owned_plugins_on_control_thread();
    return queued;
}

std::expected<void, RefusedCommandList> MasterCommandQueue::send_list(std::vector<MasterCommand> commands) {
    if (commands.empty()) return {};
    auto queued = queue_whole(commands);
    if (!queued) return std::unexpected(RefusedCommandList{std::move(commands), std::move(queued.error())});
    return {};
}

std::expected<void, audio_api::AudioError> MasterCommandQueue::queue_whole(std::span<MasterCommand> commands) {
    release_spent_entries();
    std::lock_guard compiler_lock(compiler_mutex_);
    const std::uint32_t rate = engine_rate_.load(std::memory_order_relaxed);
    // What preparing changes; put back when the list is refused.
    const std::size_t promised_entries = promised_entry_capacity_;
    const std::size_t promised_tracks = promised_instrument_track_capacity_;
    const mixer::Mixer::Shape replacement = replacement_shape_;
    DelayLinePresence presence = presence_;
    // The compiler after the last command that changed the plan, kept only once all are queued.
    std::optional<RenderPlanCompiler> latest;
    std::optional<std::uint64_t> epoch;
    std::size_t replacing = 0;
    std::vector<MasterCommandEntry> entries;
    entries.reserve(commands.size());
    for (MasterCommand& command : commands) {
        const RenderPlanCompiler& before = latest ? *latest : compiler_;
        QueuedMasterCommand queued = QueuedMasterCommand::prepare(std::move(command), before, rate);
        const std::size_t lines = delay_lines_needed(queued, before, presence);
        plan_map_growth(queued.reserve_needs, queued.command);
        if (const auto* advance = std::get_if<MasterCommand::AdvanceMidiEpoch>(&queued.command.value)) {
            epoch = advance->epoch;
        }
        if (replaces_runtime(queued.command)) {
            // The commands after it are sized for the mixer it brings.
            std::lock_guard spent_lock(spent_mutex_);
            ++replacements_in_flight_;
            ++replacing;
        }
        entries.push_back(MasterCommandEntry{std::move(queued.command), std::move(queued.graph),
                                             lines > 0 ? DelayLineReserve::with_lines(lines) : DelayLineReserve{},
                                             mixer::Mixer::Reserve::build(queued.reserve_needs)});
        if (queued.compiler) latest = std::move(*queued.compiler);
    }

    {
        // Under this lock the ring can only empty, so free slots seen here stay free.
        std::lock_guard producer_lock(producer_mutex_);
        if (ring_.producer_size() + entries.size() > kOrdinarySlots) {
            if (replacing > 0) {
                std::lock_guard spent_lock(spent_mutex_);
                replacements_in_flight_ -= replacing;
            }
            promised_entry_capacity_ = promised_entries;
            promised_instrument_track_capacity_ = promised_tracks;
            replacement_shape_ = replacement;
            for (std::size_t i = 0; i < entries.size(); ++i) commands[i] = std::move(entries[i].command);
            return std::unexpected(audio_api::AudioError::command_queue_full());
        }
        for (MasterCommandEntry& entry : entries) {
            if (!ring_.try_push_unpublished(entry)) {
                core::fatal_invariant("the command ring refused a push into a free slot");
            }
        }
        if (!held_) ring_.publish();
        if (epoch) queued_midi_epoch_.store(*epoch, std::memory_order_release);
    }
    if (latest) compiler_ = std::move(*latest);
    presence_ = presence;
    return {};
}

std::expected<void, RefusedTransportCommand> MasterCommandQueue::send_transport(
    TransportCommand command, std::optional<ClockPositionStore> position) {
    {
        std::lock_guard producer_lock(producer_mutex_);
        if (ring_.producer_size() >= kCapacity) {
            return std::unexpected(
                RefusedTransportCommand{std::move(command), audio_api::AudioError::command_queue_full()});
        }
        const auto* epoch = std::get_if<MasterCommand::AdvanceMidiEpoch>(&command);
        const std::uint64_t epoch_value = epoch ? epoch->epoch : 0;
        const bool advances_epoch = epoch != nullptr;
        if (position && held_) {
            held_clock_.reset();
            held_clock_.emplace(*position);
        } else if (position) {
            position->clock.set_position(position->position);
        }
        MasterCommandEntry entry{to_master_command(std::move(command)), std::nullopt, DelayLineReserve{}};
        if (!ring_.try_push_unpublished(entry)) core::fatal_invariant("the command ring refused a push into a free slot");
        if (!held_) ring_.publish();
        if (advances_epoch) queued_midi_epoch_.store(epoch_value, std::memory_order_release);
    }
    release_spent_entries();
    return {};
}

void MasterCommandQueue::plan_map_growth(mixer::Mixer::ReserveNeeds& needs, const MasterCommand& command) {
    if (const auto* swap = std::get_if<MasterCommand::ReplaceProjectRuntime>(&command.value)) {
        // Larger maps queued so far are for the mixer this one replaces.
        if (!swap->replacement) return;
        replacement_shape_ = swap->replacement->mixer.shape();
        promised_entry_capacity_ = 0;
        promised_instrument_track_capacity_ = 0;
        return;
    }
    mixer::Mixer::Shape shape;
    {
        std::lock_guard spent_lock(spent_mutex_);
        shape = replacements_in_flight_ > 0 ? replacement_shape_ : reported_shape_;
    }
    // The report lags the ring by at most its 64 commands, each adding at most
    // two entries, which the headroom covers twice over; a command for a list
    // of sources may add more, which it asks room for itself.
    const std::size_t beyond = needs.entries > kEntriesPerCommand ? needs.entries - kEntriesPerCommand : 0;
    needs.entry_capacity =
        grown_capacity(shape.entries + beyond, std::max(shape.entry_capacity, promised_entry_capacity_));
    needs.instrument_track_capacity = grown_capacity(
        shape.instrument_tracks, std::max(shape.instrument_track_capacity, promised_instrument_track_capacity_));
    promised_entry_capacity_ = std::max(promised_entry_capacity_, needs.entry_capacity);
    promised_instrument_track_capacity_ =
        std::max(promised_instrument_track_capacity_, needs.instrument_track_capacity);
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
        while (std::optional<MasterCommandEntry> entry = spent_.try_pop()) {
            // Entries come back in ring order; a shape reported before a queued
            // replacement was applied describes the mixer it replaces.
            if (replaces_runtime(entry->command) && replacements_in_flight_ > 0) --replacements_in_flight_;
            if (replacements_in_flight_ == 0) reported_shape_ = entry->mixer_reserve.shape_after();
            released.push_back(std::move(*entry));
        }
    }
    return released.size();
}

void MasterCommandQueue::hold_publication() {
    std::lock_guard producer_lock(producer_mutex_);
    held_ = true;
}

void MasterCommandQueue::release_publication() {
    std::lock_guard producer_lock(producer_mutex_);
    if (!held_) return;
    held_ = false;
    // Stored right before the commands come in sight, as an unheld transport
    // command stores it right before it is queued.
    if (held_clock_) held_clock_->clock.set_position(held_clock_->position);
    held_clock_.reset();
    ring_.publish();
}

std::optional<MasterCommandEntry> MasterCommandQueue::pop_realtime() noexcept { return ring_.try_pop(); }

void MasterCommandQueue::return_spent_realtime(MasterCommandEntry&& entry) noexcept {
    if (spent_.try_push(entry)) return;
    leak(std::move(entry));
    leaked_spent_.fetch_add(1, std::memory_order_relaxed);
}

} // namespace daw::engine
