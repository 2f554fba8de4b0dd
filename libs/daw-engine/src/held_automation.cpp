/*
 * Holds automation sent ahead of time until the blocks reach it. Each block applies the changes
 * that fall before its end, and a finished entry goes back to the queue instead of being freed
 * here.
 */
#include "daw/engine/held_automation.hpp"

#include <utility>
#include <variant>

namespace daw::engine {

HeldAutomation::HeldAutomation(MasterCommandQueue& queue) : queue_(queue) {
    // Reserving once here means `hold` never has to allocate.
    held_.reserve(MasterCommandQueue::kHeldCapacity);
}

// On false the entry is untouched, and the caller applies it as an ordinary command.
bool HeldAutomation::hold(MasterCommandEntry& entry) noexcept {
    if (held_.size() == held_.capacity()) return false;
    held_.push_back(Held{std::move(entry), 0});
    return true;
}

// Changes must be sorted by sample, since the scan stops at the first one not yet due. With start
// 1000 and 256 frames, sample 1100 gets offset 100, a late 900 gets 0, and 1256 waits.
void HeldAutomation::apply_due(RealtimeCommandContext& context, std::uint64_t start, std::uint32_t frames) noexcept {
    const std::uint64_t end = start + frames;
    std::size_t kept = 0;
    for (Held& held : held_) {
        auto& changes = std::get<MasterCommand::ScheduleAutomation>(held.entry.command.value).changes;
        for (; held.next < changes.size() && changes[held.next].sample < end; ++held.next) {
            MasterCommand::TimedAutomationChange& due = changes[held.next];
            const auto offset = static_cast<std::uint32_t>(due.sample > start ? due.sample - start : 0);
            apply_automation_change(context, due.change, offset);
        }
        if (held.next == changes.size()) {
            queue_.return_spent_realtime(std::move(held.entry));
            continue;
        }
        // Closes gaps in order, without moving an entry onto itself.
        if (&held_[kept] != &held) held_[kept] = std::move(held);
        ++kept;
    }
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(kept), held_.end());
}

void HeldAutomation::drop_all() noexcept {
    for (Held& held : held_) queue_.return_spent_realtime(std::move(held.entry));
    held_.clear();
}

} // namespace daw::engine
