/*
 * Connects the mixer commands for a single track to the functions in audio_commands. Every handler
 * takes the shared audio engine state and the map of plug-in instances besides its own arguments,
 * and returns whatever the called function answers. No mixer state is kept here. The handlers for
 * track inputs additionally need the input source factory, and one of them the meters, the other
 * the main thread.
 */
#include "korvanel/ui/track_mixer_commands.hpp"

#include "plugin_state_arguments.hpp"

#include "korvanel/audio_commands/mixer_arguments.hpp"
#include "korvanel/audio_commands/track_input_commands.hpp"
#include "korvanel/audio_commands/track_mixer_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::ui::commands {
namespace {

using audio_commands::F32Argument;
using audio_engine::AudioEngineState;
using plugin_runtime::PluginInstanceMap;

} // namespace

void set_track_gain(CommandContext& call) {
    // The number arrives wrapped in F32Argument, which does the reading, and is unwrapped only
    // when it is passed on. The called function wants the audio state and plug-ins first, so the
    // order differs from the one declared here.
    call.take(args::required<std::string>("trackId"), args::required<F32Argument>("gainDb"), audio_state, instance_map)
        .answer([](const std::string& track_id, F32Argument gain_db, AudioEngineState& audio,
                   const PluginInstanceMap& plugins) {
            return audio_commands::set_track_gain(audio, plugins, track_id, gain_db.value);
        });
}

void set_track_pan(CommandContext& call) {
    // Uses the same wrapped number as the gain; nothing is clamped at this level.
    call.take(args::required<std::string>("trackId"), args::required<F32Argument>("pan"), audio_state, instance_map)
        .answer([](const std::string& track_id, F32Argument pan, AudioEngineState& audio,
                   const PluginInstanceMap& plugins) {
            return audio_commands::set_track_pan(audio, plugins, track_id, pan.value);
        });
}

void set_track_mute(CommandContext& call) {
    call.take(args::required<std::string>("trackId"), args::required<bool>("mute"), audio_state, instance_map)
        .answer([](const std::string& track_id, bool mute, AudioEngineState& audio, const PluginInstanceMap& plugins) {
            return audio_commands::set_track_mute(audio, plugins, track_id, mute);
        });
}

void set_track_solo(CommandContext& call) {
    call.take(args::required<std::string>("trackId"), args::required<bool>("solo"), audio_state, instance_map)
        .answer([](const std::string& track_id, bool solo, AudioEngineState& audio, const PluginInstanceMap& plugins) {
            return audio_commands::set_track_solo(audio, plugins, track_id, solo);
        });
}

void set_track_send(CommandContext& call) {
    // The track kind may be left out and is then passed on as an empty optional, leaving the
    // choice of a meaning to the called function. The sends are required, so a track without any
    // is expressed by an empty list.
    call.take(args::required<std::string>("trackId"), args::optional<std::string>("trackKind"),
              args::required<std::vector<daw::engine::TrackSendInput>>("sends"), audio_state, instance_map)
        .answer([](const std::string& track_id, const std::optional<std::string>& track_kind,
                   std::vector<daw::engine::TrackSendInput> sends, AudioEngineState& audio,
                   const PluginInstanceMap& plugins) {
            // The list was taken by value so that it can be moved on rather than copied.
            return audio_commands::set_track_send(audio, plugins, track_id, track_kind, std::move(sends));
        });
}

void set_track_folder_bus(CommandContext& call) {
    // The index is a byte, so 0 to 255 can be expressed. Index 0 is a real value and differs from
    // an absent index, which is why the optional itself is passed on and not a default.
    call.take(args::required<std::string>("trackId"), args::optional<std::uint8_t>("folderIndex"), audio_state,
              instance_map)
        .answer([](const std::string& track_id, std::optional<std::uint8_t> folder_index, AudioEngineState& audio,
                   const PluginInstanceMap& plugins) {
            return audio_commands::set_track_folder_bus(audio, plugins, track_id, folder_index);
        });
}

void set_track_input(CommandContext& call) {
    // All inputs of this command sit in one object under the key "args", unlike the separate keys
    // of the handlers above.
    call.take(args::required<audio_commands::SetTrackInputArgs>("args"), audio_state, meter_registry, instance_map,
              input_factory)
        .answer([](const audio_commands::SetTrackInputArgs& input, AudioEngineState& audio,
                   daw::engine::MeterRegistry& meters, const PluginInstanceMap& plugins,
                   audio_engine::RealMixerInputSourceFactory& factory) {
            return audio_commands::set_track_input(audio, meters, plugins, factory, input);
        });
}

void remove_track_input_runtime(CommandContext& call) {
    // Removing can change the set of plug-in instances, so the map is taken as mutable here, while
    // the other handlers only read it. The main thread dispatcher is handed along for the same
    // call.
    call.take(args::required<audio_commands::RemoveTrackInputRuntimeArgs>("args"), audio_state, instance_map,
              input_factory, main_thread)
        .answer([](const audio_commands::RemoveTrackInputRuntimeArgs& input, AudioEngineState& audio,
                   PluginInstanceMap& plugins, audio_engine::RealMixerInputSourceFactory& factory,
                   const daw::audio_api::MainThreadDispatcher& main) {
            return audio_commands::remove_track_input_runtime(audio, plugins, factory, main, input);
        });
}

} // namespace korvanel::ui::commands
