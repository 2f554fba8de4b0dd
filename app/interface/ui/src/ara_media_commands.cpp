/*
 * Forwards a project path, a binding id and an optional sample rate to the bridge planner, and
 * answers with its result.
 */
#include "korvanel/ui/ara_media_commands.hpp"

#include "korvanel/ara_bridge_plan/ara_bridge_media.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korvanel::ui::commands {

void ara_prepare_bridge_media(CommandContext& call) {
    // A missing sampleRate reaches the planner as nullopt; no default is filled in here.
    call.take(args::required<std::string>("projectPath"), args::required<std::string>("bindingId"),
              args::optional<std::uint32_t>("sampleRate"))
        .answer([](const std::string& project_path, const std::string& binding_id,
                   const std::optional<std::uint32_t>& sample_rate) {
            return ara_bridge_plan::prepare_ara_bridge_media(project_path, binding_id, sample_rate);
        });
}

} // namespace korvanel::ui::commands
