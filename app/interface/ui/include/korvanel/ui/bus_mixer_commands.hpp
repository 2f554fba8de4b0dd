#pragma once
// The adapters of the bus strips over the registered `AudioEngineState`
// ("audio"): "set_master_gain_db" {"gainDb"}, "set_master_mute" {"mute"};
// "set_return_bus_gain" {"returnIndex", "gainDb"}, "set_return_bus_pan"
// {"returnIndex", "pan"}, "set_return_bus_mute" {"returnIndex", "mute"};
// "set_folder_bus_gain" {"folderIndex", "gainDb"}, "set_folder_bus_pan"
// {"folderIndex", "pan"}, "set_folder_bus_mute" {"folderIndex", "mute"},
// "set_folder_bus_solo" {"folderIndex", "solo"}, "set_folder_bus_sends"
// {"folderIndex", "sends"} and "set_folder_bus_parent" {"folderIndex",
// "parentIndex"?}. Indices are 0..255 (the body refuses those above 15); a
// gain or pan beyond the float range reads as an infinity of its sign. Each
// answers null or the body's text.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void set_master_gain_db(CommandContext& call);
void set_master_mute(CommandContext& call);
void set_return_bus_gain(CommandContext& call);
void set_return_bus_pan(CommandContext& call);
void set_return_bus_mute(CommandContext& call);
void set_folder_bus_gain(CommandContext& call);
void set_folder_bus_pan(CommandContext& call);
void set_folder_bus_mute(CommandContext& call);
void set_folder_bus_solo(CommandContext& call);
void set_folder_bus_sends(CommandContext& call);
void set_folder_bus_parent(CommandContext& call);

} // namespace korvanel::ui::commands
