#pragma once
// The audio source analysis commands, asynchronous tasks of the pool:
// "analyze_audio_source_tempo" {absolutePath} and
// "analyze_audio_source_transients" {absolutePath, sensitivity? (0.5 when
// missing or null, clamped to 0..1)} analyse a whole file at its own rate,
// answered from the analysis cache in the application cache folder when the
// file is unchanged. Errors: the analysis texts, and "tempo analysis task
// failed: {}" or "transient analysis task failed: {}" when the work ends by an
// exception.

#include "korvanel/ui/command_context.hpp"

#include <filesystem>
#include <optional>

namespace korvanel::ui {

// The application cache folder joined with "audio-analysis"; none when the
// cache folder cannot be named. Not created here.
[[nodiscard]] std::optional<std::filesystem::path> analysis_cache_dir(const shell::AppHandle& app);

namespace commands {

void analyze_audio_source_tempo(CommandContext& call);
void analyze_audio_source_transients(CommandContext& call);

} // namespace commands
} // namespace korvanel::ui
