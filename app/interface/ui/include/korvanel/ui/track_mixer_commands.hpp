#pragma once
// The adapters of one track's live mixer strip and input over the registered
// `AudioEngineState` ("audio") and `PluginInstanceMap` ("instanceMap"):
// "set_track_gain" {"trackId", "gainDb"}, "set_track_pan" {"trackId", "pan"},
// "set_track_mute" {"trackId", "mute"}, "set_track_solo" {"trackId", "solo"},
// "set_track_send" {"trackId", "trackKind"?, "sends"}, "set_track_folder_bus"
// {"trackId", "folderIndex"?}, and, with the `MeterRegistry` ("meterRegistry")
// and the mixer input source factory ("inputFactory"), "set_track_input"
// {"args"} and "remove_track_input_runtime" {"args"}. A gain or pan beyond the
// float range reads as an infinity of its sign. Each answers null or the
// body's text; none changes the project document.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void set_track_gain(CommandContext& call);
void set_track_pan(CommandContext& call);
void set_track_mute(CommandContext& call);
void set_track_solo(CommandContext& call);
void set_track_send(CommandContext& call);
void set_track_folder_bus(CommandContext& call);
void set_track_input(CommandContext& call);
void remove_track_input_runtime(CommandContext& call);

} // namespace korvanel::ui::commands
