/*
 * Turns mapped controller values into engine commands and retries those that met a full command
 * queue. PendingMappingValues::send merges the values kept from the previous call with the new
 * ones, converts each through mapping_master_command and keeps again what the queue had no room
 * for.
 */
#include "korvanel/engine_worker/mapping_commands.hpp"

#include "daw/engine/automation_commands.hpp"
#include "daw/scheduler/automation_scheduler.hpp"

#include <algorithm>
#include <utility>

namespace korvanel::engine_worker {

std::optional<daw::engine::MasterCommand> mapping_master_command(const MappingTargetIntent& intent,
                                                               const PlaybackSessionPort& session) {
    const project::AutomationTarget& target = intent.target;
    const auto value = static_cast<float>(intent.normalized);
    // Gain and pan are converted from the normalized value to engine units here, while a plug-in
    // parameter further down takes the normalized value as it is.
    if (target.kind == "gain" || target.kind == "pan") {
        const auto source = session.source_id_for_track(target.track_id);
        if (!source) return std::nullopt;
        if (target.kind == "gain") {
            return daw::engine::track_gain_command(target.track_id, *source, 0,
                                                   daw::scheduler::automation_gain_db(value));
        }
        return daw::engine::track_pan_command(target.track_id, *source, 0, daw::scheduler::automation_pan(value));
    }
    if (target.kind == "pluginParam" && target.param_id) {
        const auto located = session.plugin_param_source(target);
        if (!located) return std::nullopt;
        return daw::engine::MasterCommand::SetPluginParameter{located->slot, *target.param_id, value, 0,
                                                              located->source};
    }
    return std::nullopt;
}

void PendingMappingValues::send(daw::engine::AudioEngine& engine, const PlaybackSessionPort& session,
                                std::vector<MappingTargetIntent> due) {
    std::vector<MappingTargetIntent> batch = std::exchange(kept_, {});
    // A new value replaces a kept one of the same mapping. With 0.2 kept and 0.7 due, only 0.7 is
    // sent, so an old value cannot cost a queue slot or arrive late.
    std::erase_if(batch, [&](const MappingTargetIntent& kept) {
        return std::ranges::any_of(due, [&](const auto& fresh) { return fresh.mapping_id == kept.mapping_id; });
    });
    std::ranges::move(due, std::back_inserter(batch));
    for (auto& intent : batch) {
        auto command = mapping_master_command(intent, session);
        if (!command) continue;
        const auto sent = engine.send(std::move(*command));
        // Other send errors drop the value, as does a target that yields no command. The intent is
        // still whole here because the command was moved, not the intent.
        if (!sent && sent.error().kind() == daw::audio_api::AudioErrorKind::CommandQueueFull) {
            kept_.push_back(std::move(intent));
        }
    }
}

} // namespace korvanel::engine_worker
