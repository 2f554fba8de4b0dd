#pragma once
// "ara_prepare_bridge_media" {projectPath, bindingId, sampleRate?}: makes sure
// the silent WAV file of an ARA binding's bridge clip is in the project's
// "audio/ara-bridge" folder and answers how the project refers to it; refuses
// with {"code", "message"} rather than a text. Synchronous on the command
// thread; writes one small file at most.

#include "korvanel/ui/command_context.hpp"

namespace korvanel::ui::commands {

void ara_prepare_bridge_media(CommandContext& call);

} // namespace korvanel::ui::commands
