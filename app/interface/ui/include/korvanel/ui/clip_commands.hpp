#pragma once
// The adapters of the audio clip commands over the registered
// `audio_engine::AudioEngineState` (and, for registration, the registered
// `daw::engine::MeterRegistry`). "register_audio_clip",
// "update_audio_clip_shape" and "update_audio_clip_placement" {"input"} and
// "unregister_audio_clip" {"clipId"} take their clip's turn on the command
// thread, hand the work to the clip's queue on the task pool and answer null
// at once; a failed registration is reported as "audio:clip-register-error".
// "analyze_audio_clip_peak", "detect_audio_clip_transients" and
// "reverse_audio_clip" {"input"} decode the clip's file, so their bodies run on
// the task pool and answer when they end, never holding the command thread.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void register_audio_clip(CommandContext& call);
void unregister_audio_clip(CommandContext& call);
void update_audio_clip_placement(CommandContext& call);
void update_audio_clip_shape(CommandContext& call);
void analyze_audio_clip_peak(CommandContext& call);
void detect_audio_clip_transients(CommandContext& call);
void reverse_audio_clip(CommandContext& call);

} // namespace korvanel::ui::commands
