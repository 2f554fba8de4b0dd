#pragma once
// The catalogue on behalf of plug-in instance creation. Resolution replaces
// an identifier whose bundle path has vanished by the first cached class of
// the same id (ASCII case ignored) whose own path exists, printing
// "[plugin-load] resolved missing bundle path via classId: {} -> {}"; it never
// fails. Write-back stores the bus capabilities a live instance reported in
// the available list and in "plugin_cache.json" (rewritten only when a
// record changed; a failed save prints "[plugin_cache] capability write-back
// failed: {}"); it never fails towards its caller. The list's lock is held
// for one pass only and released before the file is touched. Any thread but
// the audio thread.

#include "korvanel/plugin_runtime/plugin_cache_state.hpp"

#include "daw/plugin_api/plugin_identifier.hpp"
#include "daw/plugin_api/plugin_info.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::ui::plugin_commands {

[[nodiscard]] daw::plugin_api::PluginIdentifier resolve_identifier_with_cache(
    daw::plugin_api::PluginIdentifier identifier, const plugin_runtime::PluginCacheState& cache_state);

// Nothing at all for unprobed capabilities.
void write_back_probed_capabilities(const std::expected<std::filesystem::path, std::string>& data_dir,
                                    plugin_runtime::PluginCacheState& cache_state,
                                    const daw::plugin_api::PluginIdentifier& identifier,
                                    const daw::plugin_api::PluginCapabilities& capabilities);

} // namespace korvanel::ui::plugin_commands
