#pragma once
// What one export runs with, built by `begin_export` for the three exports:
// the render options (the range asked for, the tail asked for or 1.0 s, a
// warm-up of 1.5 s), the shared cancel flag, the application's plug-in host,
// the running engine's sample rate (48000 without one) and the audio roots
// (the application and factory audio folders, each absent when its base
// folder is unknown, and the project path given). The context holds the
// running flag: whichever way the export ends, even by an exception, the flag
// falls back when the context goes. `begin_export` fails with "mixdown export
// is already running" and changes nothing then. Any thread; the context
// belongs to the export's thread.

#include "korvanel/mixdown_commands/mixdown_export_options.hpp"
#include "korvanel/mixdown_commands/mixdown_state.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/mixdown/offline_render_options.hpp"
#include "korvanel/plugin_runtime/plugin_host_state.hpp"
#include "korvanel/shell/app_handle.hpp"

#include "daw/plugin_api/plugin_host.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace korvanel::mixdown_commands {

inline constexpr double kDefaultTailSeconds = 1.0;
inline constexpr double kExportWarmupSeconds = 1.5;

// Lowers the running flag when it goes (a moved-from one does nothing).
class RunningExport {
public:
    explicit RunningExport(std::shared_ptr<std::atomic<bool>> running) noexcept : running_(std::move(running)) {}
    RunningExport(RunningExport&& other) noexcept : running_(std::move(other.running_)) {}
    RunningExport& operator=(RunningExport&&) = delete;
    RunningExport(const RunningExport&) = delete;
    RunningExport& operator=(const RunningExport&) = delete;
    ~RunningExport() {
        if (running_) running_->store(false);
    }

private:
    std::shared_ptr<std::atomic<bool>> running_;
};

struct ExportContext {
    mixdown::OfflineRenderOptions options;
    RunningExport running;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<daw::plugin_api::PluginHost> host;
    std::uint32_t sample_rate = 0;
    audio_files::AudioRoots roots;
};

[[nodiscard]] std::expected<ExportContext, std::string> begin_export(const shell::AppHandle& app, MixdownState& state,
                                                                     const audio_engine::AudioEngineState& engine,
                                                                     const plugin_runtime::PluginHostState& plugins,
                                                                     const MixdownExportOptions& options);

} // namespace korvanel::mixdown_commands
