#include <filesystem>
#include <optional>

#include "clip_operations.hpp"
#include "daw/core/stable_hash.hpp"
#include "korvanel/audio_clip/load_audio_clip.hpp"
#include "korvanel/audio_commands/clip_timeline.hpp"
#include "korvanel/audio_files/audio_roots.hpp"

namespace korvanel::audio_commands {

using audio_clip::clip_player_factory::ClipPlayerSpec;
using audio_engine::RetryingCommandSender;
using daw::core::AudioSourceId;
using daw::engine::MasterCommand;

namespace {

ClipPlayerSpec player_spec(const RegisterAudioClipInput& input, audio_clip::LoadedAudioClip loaded,
                           const ClipTimeline& timeline) {
    const ClipFades fades = clip_fades(input.fades, timeline);
    ClipPlayerSpec spec;
    spec.gain_envelope = clip_envelope_frames(input.gain_envelope, timeline);
    spec.label = input.clip_id;
    spec.samples = std::move(loaded.samples);
    spec.start_beat = timeline.start_beat;
    spec.length_beats = timeline.length_beats;
    spec.start_sample = timeline.start_sample;
    spec.length_samples = timeline.length_samples;
    spec.source_offset = input.source_offset_samples;
    spec.fade_in_samples = fades.fade_in_samples;
    spec.fade_out_samples = fades.fade_out_samples;
    spec.warp = input.warp ? &*input.warp : nullptr;
    spec.source_sample_rate = loaded.source_sample_rate;
    spec.sample_rate = loaded.sample_rate;
    spec.gain_db = input.gain_db;
    spec.fade_in_curve = static_cast<std::uint8_t>(fades.fade_in_curve);
    spec.fade_out_curve = static_cast<std::uint8_t>(fades.fade_out_curve);
    return spec;
}

// The strip, meter, sends and folder of a source whose player was just added:
// the track's live values where a mixer command set them, else the ones the
// registration carries.
std::expected<void, std::string> send_track_settings(RetryingCommandSender& sender, const RegisterAudioClipInput& input,
                                                     const audio_engine::TrackMixerValues& live, AudioSourceId id,
                                                     std::shared_ptr<daw::mixer::Meter> meter) {
    using MC = MasterCommand;
    std::vector<daw::audio_graph::RenderSend> sends =
        live.sends ? *live.sends : daw::engine::track_send_states_from_inputs(input.track_sends);
    if (auto sent = sender.send(repeat(MC::RegisterSourceTrack{id, input.track_id}), repeat(MC::UnregisterSourceTrack{id}));
        !sent) {
        return sent;
    }
    audio_engine::CommandMaker settings[] = {
        repeat(MC::RegisterSourceMeter{id, std::move(meter)}),
        repeat(MC::SetTrackGainDbAt{live.gain_db.value_or(input.track_gain_db), 0, id}),
        repeat(MC::SetTrackPanAt{live.pan.value_or(input.track_pan), 0, id}),
        repeat(MC::SetTrackMute{live.mute.value_or(input.track_mute), id}),
        repeat(MC::SetTrackSolo{live.solo.value_or(input.track_solo), id}),
        repeat(MC::SetTrackSends{id, std::move(sends)}),
        repeat(MC::SetSourceFolder{live.folder.value_or(input.folder_index), id}),
    };
    for (audio_engine::CommandMaker& make : settings) {
        if (auto sent = sender.send(std::move(make)); !sent) return sent;
    }
    return {};
}

} // namespace

std::expected<void, std::string> register_audio_clip_blocking(const RegisterAudioClipInput& input,
                                                              const audio_engine::RuntimeGenerationGuard& guard,
                                                              const ClipRegisterServices& services) {
    audio_engine::AudioEngineState& state = *services.commands.state;
    const audio_files::AudioRoots roots = audio_files::audio_roots_for_app(
        services.folders,
        input.project_path ? std::optional<std::filesystem::path>(*input.project_path) : std::nullopt);
    const std::uint32_t rate = state.engine_sample_rate();
    auto loaded = audio_clip::load_audio_clip(input.audio_file, roots, rate, false, *services.cache);
    if (!loaded) return std::unexpected("load_audio_clip: " + loaded.error().display());
    const ClipTimeline timeline = clip_timeline(input.timeline, rate);
    const ClipPlayerSpec spec = player_spec(input, std::move(*loaded), timeline);
    const auto build = [&] {
        return audio_clip::clip_player_factory::build_clip_player(spec, timeline.tempo_map, false, services.stretchers);
    };
    std::unique_ptr<daw::audio_api::AudioSource> player = build();

    const auto lock = guard.lock_current();
    if (!lock) return {}; // a newer engine or project: the player is dropped unseen

    const AudioSourceId id = daw::core::audio_source_id_for(input.clip_id);
    RetryingCommandSender sender(state, services.commands.retry_pause);
    // A refused command is destroyed with its player, so a retry builds another.
    auto added = sender.send(
        [&, player = std::move(player)]() mutable {
            return MasterCommand{MasterCommand::AddClipSource{id, player ? std::move(player) : build()}};
        },
        repeat(MasterCommand::RemoveSource{id}));
    if (!added) return added; // any earlier registration of the clip plays on as it was
    auto meter = services.meters->get_or_create(daw::engine::MeterKey::track(input.track_id));
    // A mixer command for the track comes wholly before the clip joins it (and
    // its value is read here) or wholly after (and it reaches the clip).
    return state.with_track_mixer_values([&](const audio_engine::TrackMixerValueTable& live)
                                             -> std::expected<void, std::string> {
        // Replaces an earlier entry of the clip.
        state.register_clip_source(input.clip_id, input.track_id, id);
        if (auto sent = send_track_settings(sender, input, live.of(input.track_id), id, std::move(meter)); !sent) {
            // The sender has removed the source again.
            (void)state.unregister_clip_source(input.clip_id);
            return sent;
        }
        return {};
    });
}

} // namespace korvanel::audio_commands
