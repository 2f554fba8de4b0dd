#include "korvanel/audio_commands/track_mixer_commands.hpp"

#include <algorithm>

#include "daw/engine/track_input_source_id.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"

namespace korvanel::audio_commands {

namespace {

using audio_engine::AudioEngineState;
using audio_engine::MasterCommand;
using audio_engine::send_whole;

// One owner command for a track that owns its effect chain, else one command
// for all its targets (none: nothing sent).
template <typename OwnerCommand, typename SourcesCommand>
std::expected<void, std::string> send_to_track(AudioEngineState& state, const PluginInstanceMap& plugins,
                                               const std::string& track_id, OwnerCommand&& owner,
                                               SourcesCommand&& sources) {
    if (const std::optional<AudioSourceId> owner_id = state.track_effect_owner_for_track(track_id)) {
        return send_whole(state, owner(*owner_id));
    }
    std::vector<AudioSourceId> targets = track_mixer_targets(state, plugins, track_id);
    if (targets.empty()) return {};
    return send_whole(state, sources(std::move(targets)));
}

} // namespace

std::vector<AudioSourceId> track_mixer_targets(const AudioEngineState& state, const PluginInstanceMap& plugins,
                                               std::string_view track_id) {
    std::vector<AudioSourceId> targets = state.audio_source_ids_for_track(track_id);
    if (const std::optional<AudioSourceId> instrument = plugins.instrument_for_track(track_id);
        instrument && std::ranges::find(targets, *instrument) == targets.end()) {
        targets.push_back(*instrument);
    }
    return targets;
}

std::expected<void, std::string> set_track_gain(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id, float gain_db) {
    return send_to_track(
        state, plugins, track_id, [&](AudioSourceId) { return MasterCommand::SetTrackOwnerGainDbAt{gain_db, 0, track_id}; },
        [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesGainDbAt{gain_db, 0, std::move(ids)}; });
}

std::expected<void, std::string> set_track_pan(AudioEngineState& state, const PluginInstanceMap& plugins,
                                               const std::string& track_id, float pan) {
    return send_to_track(
        state, plugins, track_id, [&](AudioSourceId) { return MasterCommand::SetTrackOwnerPanAt{pan, 0, track_id}; },
        [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesPanAt{pan, 0, std::move(ids)}; });
}

std::expected<void, std::string> set_track_mute(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id, bool mute) {
    return send_to_track(
        state, plugins, track_id, [&](AudioSourceId) { return MasterCommand::SetTrackOwnerMute{mute, track_id}; },
        [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesMute{mute, std::move(ids)}; });
}

std::expected<void, std::string> set_track_solo(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id, bool solo) {
    return send_to_track(
        state, plugins, track_id, [&](AudioSourceId) { return MasterCommand::SetTrackOwnerSolo{solo, track_id}; },
        [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesSolo{solo, std::move(ids)}; });
}

std::expected<void, std::string> set_track_send(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id,
                                                const std::optional<std::string>& track_kind,
                                                std::vector<TrackSendInput> sends) {
    std::vector<daw::audio_graph::RenderSend> levels = daw::engine::track_send_states_from_inputs(std::move(sends));
    if (track_kind == "midi") return {};
    if (track_kind == "audio") {
        return send_whole(state, MasterCommand::SetTrackSends{daw::engine::track_input_source_id(track_id), std::move(levels)});
    }
    return send_to_track(
        state, plugins, track_id,
        [&](AudioSourceId owner) { return MasterCommand::SetTrackSends{owner, levels}; },
        [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesSends{std::move(ids), levels}; });
}

std::expected<void, std::string> set_track_folder_bus(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                      const std::string& track_id,
                                                      std::optional<std::uint8_t> folder_index) {
    std::vector<AudioSourceId> targets = track_mixer_targets(state, plugins, track_id);
    if (targets.empty()) return {};
    return send_whole(state, MasterCommand::SetSourcesFolder{folder_index, std::move(targets)});
}

} // namespace korvanel::audio_commands
