#include "korvanel/plugin_commands/plugin_instance_remove.hpp"

namespace korvanel::ui::plugin_commands {

std::expected<void, std::string> plugin_instance_remove(const PluginInstanceRemoveServices&, const std::string&) {
    return std::unexpected(std::string("command plugin_instance_remove is not implemented yet"));
}

} // namespace korvanel::ui::plugin_commands
