#pragma once
// The adapters of the audio engine commands over the registered
// `audio_engine::AudioEngineState` and `audio_engine::AudioDeviceListCache`:
// "audio_list_devices" and "audio_list_input_devices" {"force"?},
// "audio_engine_status", "audio_clock_state", "audio_position_samples",
// "audio_engine_epoch" and "metronome_set_enabled" {"enabled", "bpm",
// "beatsPerBar", "tempoMap"?, "timeSignatureMap"?, "totalBeats"?}. Bad
// arguments are rejected before the body runs (nothing is scanned or sent).

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void audio_list_devices(CommandContext& call);
void audio_list_input_devices(CommandContext& call);
void audio_engine_status(CommandContext& call);
void audio_clock_state(CommandContext& call);
void audio_position_samples(CommandContext& call);
void audio_engine_epoch(CommandContext& call);
void metronome_set_enabled(CommandContext& call);

} // namespace korvanel::ui::commands
