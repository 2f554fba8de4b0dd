#pragma once
// The live input of a track ("set_track_input", "remove_track_input_runtime")
// and what the control side remembers of it (`forget_track_input_control_state`,
// `record_applied_mixer_input`). Setting an input builds its source and taps
// here, through the factory, and queues them with the input, its source
// registration, meter and folder as one list, whole or not at all: a full
// ring is retried for up to 100 ms, then the answer is "audio command queue is
// full", nothing of the input is applied or recorded and the built source is
// dropped only then. The input last applied per track makes a repeated
// request cost nothing. An input that takes a track's own output, directly or
// through other tracks' inputs, would feed the track back into itself every
// block: it is applied as no input, with a line on standard error, and the
// command still succeeds. A "folderIndex" above 15 names no folder bus and
// fails first ("folder bus index out of range: {}"), changing nothing. Both
// commands hold the engine lifecycle lock for
// reading; `remove_track_input_runtime` also the plug-in operation lock
// (never on the main thread). Errors are texts; any command thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/engine/meter_registry.hpp"
#include "korvanel/audio_commands/mixer_arguments.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/mixer_input_build_spec.hpp"
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

namespace korvanel::audio_commands {

std::expected<void, std::string> set_track_input(audio_engine::AudioEngineState& state,
                                                 daw::engine::MeterRegistry& meters,
                                                 const plugin_runtime::PluginInstanceMap& plugins,
                                                 audio_engine::MixerInputSourceFactory& factory,
                                                 const SetTrackInputArgs& args);

// Detaches the track's input on the audio side (an instrument track: its
// instrument's audio input), drops an audio track's input source from the
// registry and forgets the control state; without an engine only the last two.
std::expected<void, std::string> remove_track_input_runtime(audio_engine::AudioEngineState& state,
                                                            plugin_runtime::PluginInstanceMap& plugins,
                                                            audio_engine::RealMixerInputSourceFactory& factory,
                                                            const daw::audio_api::MainThreadDispatcher& main_thread,
                                                            const RemoveTrackInputRuntimeArgs& args);

// Releases the track's input rings and capture keys and its entry of the
// inputs last applied, so the next identical input is applied afresh.
std::expected<void, std::string> forget_track_input_control_state(audio_engine::LastInputPerTrack& last_input_per_track,
                                                                  audio_engine::RealMixerInputSourceFactory& factory,
                                                                  std::string_view track_id);

// Stores `applied` as the track's input last applied when `record` is set.
void record_applied_mixer_input(audio_engine::LastInputPerTrack& last_input_per_track, std::string track_id,
                                const audio_engine::MixerInputBuildSpec& applied, bool record);

} // namespace korvanel::audio_commands
