#pragma once
// The bodies of the four export commands, over decoded arguments and the
// injected state. "export_audio_mixdown" renders the whole project into one
// WAV file at `path`, "export_track_stems" one file per audio and instrument
// track into `dir`, both emitting "mixdown:progress" (at most every 50 ms,
// the first and the last always; an emit that fails is ignored);
// "bounce_clips_to_audio" renders chosen clips of one track into a new file
// of the application audio folder and answers the audio clip that plays it;
// "export_audio_mixdown_cancel" asks the export under way to stop. One export
// runs at a time; each renders on the calling thread (a task of the pool), so
// a body returns when its render has ended. `path` and `dir` must be absolute
// ("export path must be absolute: {}", refused before anything else). Other
// failures: "mixdown export is already running", "app audio dir
// unavailable", a render's text, or, when the render ends by an exception,
// "mixdown worker failed: {}", "stems worker failed: {}", "bounce worker
// failed: {}".

#include "korvanel/mixdown_commands/mixdown_export_options.hpp"
#include "korvanel/mixdown_commands/mixdown_results.hpp"
#include "korvanel/mixdown_commands/mixdown_state.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/plugin_runtime/plugin_host_state.hpp"
#include "korvanel/project/project.hpp"
#include "korvanel/shell/app_handle.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::mixdown_commands {

// Milliseconds since 1970 by the system clock, 0 before; names bounces.
[[nodiscard]] std::uint64_t wall_clock_epoch_ms();

// What the export bodies are given besides their arguments.
struct ExportServices {
    shell::AppHandle app; // folders and events
    MixdownState& state;
    const audio_engine::AudioEngineState& engine;
    const plugin_runtime::PluginHostState& plugins;
    std::function<std::uint64_t()> epoch_ms = wall_clock_epoch_ms;
};

struct BounceClipsArguments {
    project::Project project;
    std::string track_id;
    std::vector<std::string> clip_ids;
    double start_beat = 0.0;
    double end_beat = 0.0;
    std::optional<std::string> clip_name{};
    std::optional<std::string> project_path{};
    std::optional<double> tail_seconds{}; // none: 2 s after an instrument track, else none
};

[[nodiscard]] std::expected<MixdownResult, std::string> export_audio_mixdown(
    const ExportServices& services, const std::string& path, const project::Project& project,
    const std::optional<MixdownExportOptions>& options);

[[nodiscard]] std::expected<StemsResult, std::string> export_track_stems(
    const ExportServices& services, const std::string& dir, const project::Project& project,
    const std::optional<MixdownExportOptions>& options);

// The clip's file is "bounces/bounce-{ms}.wav" (a suffix when taken, see
// korvanel/mixdown/bounce_file.hpp) and its tail, 0 to 60 s, is added to its length.
[[nodiscard]] std::expected<BounceClipsResult, std::string> bounce_clips_to_audio(
    const ExportServices& services, const BounceClipsArguments& arguments);

void export_audio_mixdown_cancel(MixdownState& state);

} // namespace korvanel::mixdown_commands
