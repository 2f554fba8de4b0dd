#include "korvanel/plugin_commands/plugin_runtime_reset.hpp"

namespace korvanel::ui::plugin_commands {

std::expected<void, std::string> plugin_runtime_reset_for_project_load(const PluginRuntimeResetServices&,
                                                                       const ProjectRuntimeResetArgs&) {
    return std::unexpected(std::string("command plugin_runtime_reset_for_project_load is not implemented yet"));
}

} // namespace korvanel::ui::plugin_commands
