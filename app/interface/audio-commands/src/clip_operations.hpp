#pragma once
// The work of the clip commands inside their clip's turn, on an executor
// thread: each checks its guard under the engine lifecycle lock first (the
// registration only once its player is built) and sends through a retrying
// sender. Registration answers its failure's text; the others report nothing.

#include <expected>
#include <string>

#include "korvanel/audio_commands/clip_commands.hpp"
#include "korvanel/audio_engine/runtime_generation_guard.hpp"

namespace korvanel::audio_commands {

std::expected<void, std::string> register_audio_clip_blocking(const RegisterAudioClipInput& input,
                                                              const audio_engine::RuntimeGenerationGuard& guard,
                                                              const ClipRegisterServices& services);
void update_audio_clip_shape_blocking(const UpdateAudioClipShapeInput& input,
                                      const audio_engine::RuntimeGenerationGuard& guard,
                                      const ClipCommandServices& services);
void update_audio_clip_placement_blocking(const UpdateAudioClipPlacementInput& input,
                                          const audio_engine::RuntimeGenerationGuard& guard,
                                          const ClipCommandServices& services);
void unregister_audio_clip_blocking(const std::string& clip_id, const audio_engine::RuntimeGenerationGuard& guard,
                                    const ClipCommandServices& services);

// A maker that sends a copy of `command` each time it is asked.
template <typename Command>
audio_engine::CommandMaker repeat(Command command) {
    return [command = std::move(command)] { return daw::engine::MasterCommand{Command(command)}; };
}

} // namespace korvanel::audio_commands
