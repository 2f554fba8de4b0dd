/*
 * Applies a change of gain, pan, mute, solo, sends or folder bus to a track. Each setter gives
 * send_and_keep two lambdas: the first sends the command, the second writes the same value into
 * the track's entry of the mixer value table. Gain, pan, mute and solo let send_to_track choose
 * between the track's effect owner and the list from track_mixer_targets, and sends do so unless
 * the track kind is audio or midi. Folder changes use the target list alone. Sends and folder
 * indices are checked before the table is opened, so a refused one leaves both engine and table as
 * they were.
 */
#include "korvanel/audio_commands/track_mixer_commands.hpp"

#include <algorithm>

#include "bus_targets.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"

namespace korvanel::audio_commands {

namespace {

using audio_engine::AudioEngineState;
using audio_engine::MasterCommand;
using audio_engine::send_whole;
using audio_engine::TrackMixerValues;
using audio_engine::TrackMixerValueTable;

// One owner command for a track that owns its effect chain, else one command
// for all its targets (none: nothing sent).
template <typename OwnerCommand, typename SourcesCommand>
std::expected<void, std::string> send_to_track(AudioEngineState& state, const PluginInstanceMap& plugins,
                                               const std::string& track_id, OwnerCommand&& owner,
                                               SourcesCommand&& sources) {
    // The owner comes first: when the track has one, the target list is not even built, so one
    // call never sends both kinds of command.
    if (const std::optional<AudioSourceId> owner_id = state.track_effect_owner_for_track(track_id)) {
        return send_whole(state, owner(*owner_id));
    }
    std::vector<AudioSourceId> targets = track_mixer_targets(state, plugins, track_id);
    // Success here matters to send_and_keep: a track without sources still gets its value
    // recorded, ready for the first source that joins.
    if (targets.empty()) return {};
    return send_whole(state, sources(std::move(targets)));
}

// Sends the change and, once it is on its way (or had nowhere to go yet),
// keeps it as the track's live value for the sources that join it later.
template <typename Send, typename Record>
std::expected<void, std::string> send_and_keep(AudioEngineState& state, const std::string& track_id, Send&& send,
                                               Record&& record) {
    // Sending and recording both happen inside this callback, because the table reference is only
    // at hand here. The lambdas capture the setters' parameters by reference and are used up
    // before the setter returns.
    return state.with_track_mixer_values([&](TrackMixerValueTable& table) {
        std::expected<void, std::string> sent = send();
        // for_track is reached only after a successful send, so a failed command leaves the
        // track's entry as it was and the error goes back to the caller.
        if (sent) record(table.for_track(track_id));
        return sent;
    });
}

} // namespace

// Starts from the sources the engine state lists for the track and adds the instrument known to
// the plug-in map. With sources {4, 9}, instrument 12 gives {4, 9, 12}, while instrument 9 leaves
// {4, 9}. The result is empty when the track has neither.
std::vector<AudioSourceId> track_mixer_targets(const AudioEngineState& state, const PluginInstanceMap& plugins,
                                               std::string_view track_id) {
    std::vector<AudioSourceId> targets = state.audio_source_ids_for_track(track_id);
    // The instrument may already be among the engine's sources; the search keeps its id from
    // appearing twice in one command.
    if (const std::optional<AudioSourceId> instrument = plugins.instrument_for_track(track_id);
        instrument && std::ranges::find(targets, *instrument) == targets.end()) {
        targets.push_back(*instrument);
    }
    return targets;
}

// The gain stays in dB all the way: the command and the table take the number as given, with no
// conversion or limit here.
std::expected<void, std::string> set_track_gain(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id, float gain_db) {
    return send_and_keep(
        state, track_id,
        [&] {
            // The owner command names the track by its id, so the owner's source id only decides
            // which branch runs and is then ignored. Pan, mute and solo do the same.
            return send_to_track(
                state, plugins, track_id,
                [&](AudioSourceId) { return MasterCommand::SetTrackOwnerGainDbAt{gain_db, 0, track_id}; },
                [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesGainDbAt{gain_db, 0, std::move(ids)}; });
        },
        [&](TrackMixerValues& values) { values.gain_db = gain_db; });
}

// Follows the same path as the gain. The pan is neither checked nor limited here, so the engine
// and the table hold exactly what the caller passed.
std::expected<void, std::string> set_track_pan(AudioEngineState& state, const PluginInstanceMap& plugins,
                                               const std::string& track_id, float pan) {
    return send_and_keep(
        state, track_id,
        [&] {
            return send_to_track(
                state, plugins, track_id, [&](AudioSourceId) { return MasterCommand::SetTrackOwnerPanAt{pan, 0, track_id}; },
                [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesPanAt{pan, 0, std::move(ids)}; });
        },
        [&](TrackMixerValues& values) { values.pan = pan; });
}

// Unmuting is sent and stored just like muting, so a false overwrites an earlier true and a source
// that joins later does not start out muted.
std::expected<void, std::string> set_track_mute(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id, bool mute) {
    return send_and_keep(
        state, track_id,
        [&] {
            return send_to_track(
                state, plugins, track_id, [&](AudioSourceId) { return MasterCommand::SetTrackOwnerMute{mute, track_id}; },
                [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesMute{mute, std::move(ids)}; });
        },
        [&](TrackMixerValues& values) { values.mute = mute; });
}

// Changes the solo value of this track alone; what a solo means for other tracks is not worked out
// here.
std::expected<void, std::string> set_track_solo(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id, bool solo) {
    return send_and_keep(
        state, track_id,
        [&] {
            return send_to_track(
                state, plugins, track_id, [&](AudioSourceId) { return MasterCommand::SetTrackOwnerSolo{solo, track_id}; },
                [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesSolo{solo, std::move(ids)}; });
        },
        [&](TrackMixerValues& values) { values.solo = solo; });
}

std::expected<void, std::string> set_track_send(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                const std::string& track_id,
                                                const std::optional<std::string>& track_kind,
                                                std::vector<TrackSendInput> sends) {
    // Must come before the conversion below, which consumes the list. It also comes before the
    // midi return, so a bad target is an error for a midi track too.
    if (auto checked = check_send_targets(sends); !checked) return checked;
    std::vector<daw::audio_graph::RenderSend> levels = daw::engine::track_send_states_from_inputs(std::move(sends));
    // A midi track accepts valid sends but neither sends nor records them.
    if (track_kind == "midi") return {};
    // A clip that joins the track later takes these sends, which the mixer
    // mirrors onto the track's input source.
    return send_and_keep(
        state, track_id,
        [&]() -> std::expected<void, std::string> {
            // An audio track is addressed by the input source id derived from its track id,
            // without looking for an owner or targets. An absent kind, or one other than audio and
            // midi, goes on to send_to_track.
            if (track_kind == "audio") {
                return send_whole(state, MasterCommand::SetTrackSends{daw::engine::track_input_source_id(track_id), levels});
            }
            // Here the owner id is used, as SetTrackSends addresses a source and not a track. The
            // levels are copied into the command, not moved, because the record lambda still reads
            // them after the send.
            return send_to_track(
                state, plugins, track_id,
                [&](AudioSourceId owner) { return MasterCommand::SetTrackSends{owner, levels}; },
                [&](std::vector<AudioSourceId> ids) { return MasterCommand::SetSourcesSends{std::move(ids), levels}; });
        },
        [&](TrackMixerValues& values) { values.sends = levels; });
}

// Bypasses send_to_track: even for a track with an effect owner the command goes to the sources
// and the instrument.
std::expected<void, std::string> set_track_folder_bus(AudioEngineState& state, const PluginInstanceMap& plugins,
                                                      const std::string& track_id,
                                                      std::optional<std::uint8_t> folder_index) {
    if (auto checked = check_folder_bus(folder_index); !checked) return checked;
    return send_and_keep(
        state, track_id,
        [&]() -> std::expected<void, std::string> {
            std::vector<AudioSourceId> targets = track_mixer_targets(state, plugins, track_id);
            // As in send_to_track, having no targets counts as success, so the folder is still
            // kept for sources that join later.
            if (targets.empty()) return {};
            return send_whole(state, MasterCommand::SetSourcesFolder{folder_index, std::move(targets)});
        },
        [&](TrackMixerValues& values) { values.folder = folder_index; });
}

} // namespace korvanel::audio_commands
