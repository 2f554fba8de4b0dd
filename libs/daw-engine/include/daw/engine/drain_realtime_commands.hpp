#pragma once
// Applies queued master commands at the start of an audio block, within a
// budget: at most min(budget, 64) commands in ring order, each applied before
// the plan it carries is installed; the replaced plan is retired. Automation
// sent ahead is handed to the context's held automation instead (applied at
// once when it has no room). Audio thread only; no allocation beyond what the
// commands themselves are allowed.

#include <cstddef>

#include "daw/engine/apply_master_command.hpp"
#include "daw/engine/master_command_queue.hpp"

namespace daw::engine {

// One third of the free backlog places: three places stay free for every
// command still allowed after the one being applied.
[[nodiscard]] constexpr std::size_t command_budget(std::size_t backlog_capacity, std::size_t backlog_size) noexcept {
    return backlog_size >= backlog_capacity ? 0 : (backlog_capacity - backlog_size) / 3;
}

// Returns how many commands were applied.
std::size_t drain_realtime_commands(MasterCommandQueue& queue, std::size_t budget,
                                    RealtimeCommandContext& context) noexcept;

} // namespace daw::engine
