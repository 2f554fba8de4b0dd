#pragma once
// The adapters of the export commands over the registered
// `mixdown_commands::MixdownState`, `audio_engine::AudioEngineState` and
// `plugin_runtime::PluginHostState`: "export_audio_mixdown" {"path",
// "project", "options"?}, "export_track_stems" {"dir", "project",
// "options"?}, "bounce_clips_to_audio" {"project", "trackId", "clipIds",
// "startBeat", "endBeat", "clipName"?, "projectPath"?, "tailSeconds"?} (the
// three render on the task that runs them) and "export_audio_mixdown_cancel"
// (no arguments; null). Bad arguments are rejected before anything starts.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void export_audio_mixdown(CommandContext& call);
void export_track_stems(CommandContext& call);
void bounce_clips_to_audio(CommandContext& call);
void export_audio_mixdown_cancel(CommandContext& call);

} // namespace korvanel::ui::commands
