#include "daw/engine/drain_realtime_commands.hpp"

#include "daw/engine/held_automation.hpp"

#include <algorithm>
#include <limits>
#include <variant>

namespace daw::engine {

std::size_t drain_realtime_commands(MasterCommandQueue& queue, std::size_t budget,
                                    RealtimeCommandContext& context) noexcept {
    const std::size_t limit = std::min(budget, MasterCommandQueue::kCapacity);
    std::size_t remaining = budget;
    std::size_t applied = 0;
    while (applied < limit) {
        std::optional<MasterCommandEntry> entry = queue.pop_realtime();
        if (!entry) break;
        remaining = remaining == 0 ? 0 : remaining - 1;
        // Automation sent ahead waits for its block, its entry with it.
        if (std::holds_alternative<MasterCommand::ScheduleAutomation>(entry->command.value) &&
            context.held_automation.hold(*entry)) {
            ++applied;
            continue;
        }
        const std::size_t reserve =
            remaining > std::numeric_limits<std::size_t>::max() / 3 ? std::numeric_limits<std::size_t>::max() : 3 * remaining;
        // Lines built on the sender's thread go in first: adding a source may need one.
        if (entry->delay_lines.size() > 0) {
            entry->delay_lines = context.mixer.swap_delay_line_reserve(std::move(entry->delay_lines));
        }
        // Then the pieces its structural changes take; what they let go of comes back in it.
        entry->mixer_reserve = context.mixer.swap_reserve(std::move(entry->mixer_reserve));
        apply_master_command(context, entry->command, reserve);
        if (entry->graph) {
            context.reclaim.retire(context.mixer.install_render_plan(std::move(*entry->graph)));
            entry->graph.reset();
        }
        entry->mixer_reserve = context.mixer.swap_reserve(std::move(entry->mixer_reserve));
        queue.return_spent_realtime(std::move(*entry));
        ++applied;
    }
    return applied;
}

} // namespace daw::engine
