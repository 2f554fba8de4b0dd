#pragma once
// The adapters of the audio file commands, asynchronous tasks of the pool:
// "audio_file_info" {absolutePath} answers the file's rate, channels, frames
// and duration; "compute_audio_peaks" {input} the peaks of a range;
// "read_audio_preview" {absolutePath} the file's bytes as a raw binary
// answer, not JSON. Errors are the bodies' texts.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void audio_file_info(CommandContext& call);
void compute_audio_peaks(CommandContext& call);
void read_audio_preview(CommandContext& call);

} // namespace korvanel::ui::commands
