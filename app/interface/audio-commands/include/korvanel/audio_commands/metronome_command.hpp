#pragma once
// The body of "metronome_set_enabled": builds the click list of the decoded
// arguments at the engine rate and sends it as one metronome command. The
// engine state keeps the arguments of the last successful call and re-sends
// them, at the new rate, after every engine start, restart and reseed. An
// over-long click list is refused with
// "metronome click list exceeds 1048576 clicks" and nothing is sent. Any
// command thread.

#include <expected>
#include <string>

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/metronome_settings.hpp"

namespace korvanel::audio_commands {

using audio_engine::kMaxMetronomeClicks;
using audio_engine::metronome_click_list;
using audio_engine::MetronomeArguments;

[[nodiscard]] std::expected<void, std::string> metronome_set_enabled(audio_engine::AudioEngineState& state,
                                                                     const MetronomeArguments& arguments);

} // namespace korvanel::audio_commands
