/*
 * Claims the running flag for one export and gathers what its render needs: options, shared
 * plug-in host, sample rate and audio folders. The order is claim, clear `cancel`, read the exit
 * flag, then build the context. The context carries the claim, so the flag stays taken as long as
 * the caller keeps the context.
 */
#include "korvanel/mixdown_commands/export_context.hpp"

#include <filesystem>
#include <optional>
#include <utility>

namespace korvanel::mixdown_commands {

std::expected<ExportContext, std::string> begin_export(const shell::AppHandle& app, MixdownState& state,
                                                       const audio_engine::AudioEngineState& engine,
                                                       const plugin_runtime::PluginHostState& plugins,
                                                       const MixdownExportOptions& options) {
    bool idle = false;
    // The strong form never fails spuriously, which would refuse an export while none runs.
    if (!state.running()->compare_exchange_strong(idle, true)) {
        return std::unexpected(std::string("mixdown export is already running"));
    }
    // Made only after the swap succeeds: a refused caller must not hold a guard over the flag
    // another export has taken.
    RunningExport running(state.running());
    // Cleared before the exit flag is read, so a quit that comes between the
    // two still finds this export cancelled.
    state.cancel()->store(false);
    if (state.exiting()) state.cancel()->store(true);

    std::optional<std::filesystem::path> project_path;
    if (options.project_path) project_path.emplace(*options.project_path);
    mixdown::OfflineRenderOptions render;
    if (options.range) render.range = std::pair{options.range->start_beat, options.range->end_beat};
    // Only an absent tail gets the default; an explicit 0 stays 0.
    render.tail_seconds = options.tail_seconds.value_or(kDefaultTailSeconds);
    render.warmup_seconds = kExportWarmupSeconds;
    return ExportContext{
        .options = render,
        .running = std::move(running),
        .cancel = state.cancel(),
        .host = plugins.shared_host(),
        .sample_rate = engine.engine_sample_rate(),
        .roots = audio_files::audio_roots_for_app({app.app_data_dir(), app.app_cache_dir(), app.resource_dir()},
                                                  std::move(project_path)),
    };
}

} // namespace korvanel::mixdown_commands
