/*
 * Passes the metronome arguments straight to the engine state and returns its result, error text
 * included, unchanged.
 */
#include "korvanel/audio_commands/metronome_command.hpp"

namespace korvanel::audio_commands {

std::expected<void, std::string> metronome_set_enabled(audio_engine::AudioEngineState& state,
                                                       const MetronomeArguments& arguments) {
    return state.configure_metronome(arguments);
}

} // namespace korvanel::audio_commands
