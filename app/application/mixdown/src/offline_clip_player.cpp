/*
 * Builds the playable source of one audio clip for an offline render. The audio is loaded first,
 * then the clip's beats are turned into sample positions through the tempo map, and the fades are
 * worked out from the track's crossfades or the clip's own settings. All of it is gathered in one
 * spec, which the player factory turns into the source.
 */
#include "offline_clip_player.hpp"

#include "korvanel/audio_clip/clip_gain_envelope.hpp"
#include "korvanel/audio_clip/clip_player_factory.hpp"
#include "korvanel/audio_clip/load_audio_clip.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace korvanel::mixdown {

namespace {

using project::AudioClip;
using project::AudioClipCrossfade;
using project::FadeCurve;

struct ClipFade {
    std::uint64_t samples = 0;
    FadeCurve curve = FadeCurve::Linear;
};

// Gives 0 when the end lies before the start, where the unsigned subtraction would wrap: from 100
// to 90 is 0, not a huge length.
std::uint64_t samples_between(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

// The first crossfade of positive, finite length whose side `side` names the clip.
const AudioClipCrossfade* crossfade_for(std::span<const AudioClipCrossfade> crossfades, const std::string& clip_id,
                                        std::string AudioClipCrossfade::*side) {
    for (const AudioClipCrossfade& crossfade : crossfades) {
        if (std::isfinite(crossfade.length_beats) && crossfade.length_beats > 0.0 && crossfade.*side == clip_id) {
            return &crossfade;
        }
    }
    return nullptr;
}

// A crossfade lasts no longer than the clip (fmin takes the number where the
// clip length is not one).
double crossfade_beats(const AudioClip& clip, const AudioClipCrossfade& crossfade) {
    return std::fmin(clip.length_beats, crossfade.length_beats);
}

// The clip fades in through the crossfade that names it on the right. The length is the difference
// of two tempo map positions, so a tempo change inside the fade is counted. At a steady 120 beats
// per minute and 48000 Hz, a clip at beat 4 with a one-beat crossfade runs from 96000 to 120000,
// which is 24000 samples.
ClipFade fade_in(const AudioClip& clip, std::span<const AudioClipCrossfade> crossfades,
                 const daw::transport::TempoMap& tempo, std::uint32_t rate, std::uint64_t clip_start) {
    if (const AudioClipCrossfade* crossfade = crossfade_for(crossfades, clip.id, &AudioClipCrossfade::right_clip_id)) {
        const std::uint64_t end = tempo.beats_to_samples(rate, clip.start_beat + crossfade_beats(clip, *crossfade));
        return {samples_between(clip_start, end), crossfade->curve};
    }
    return {clip.fade_in_samples.value_or(0), clip.fade_in_curve.value_or(FadeCurve::Linear)};
}

// The counterpart for the clip on the left of a crossfade, measured back from the clip's end. A
// clip at beat 4 lasting 4 beats with a one-beat crossfade fades from beat 7 to beat 8.
ClipFade fade_out(const AudioClip& clip, std::span<const AudioClipCrossfade> crossfades,
                  const daw::transport::TempoMap& tempo, std::uint32_t rate) {
    if (const AudioClipCrossfade* crossfade = crossfade_for(crossfades, clip.id, &AudioClipCrossfade::left_clip_id)) {
        const double end = clip.start_beat + clip.length_beats;
        const std::uint64_t from = tempo.beats_to_samples(rate, end - crossfade_beats(clip, *crossfade));
        return {samples_between(from, tempo.beats_to_samples(rate, end)), crossfade->curve};
    }
    return {clip.fade_out_samples.value_or(0), clip.fade_out_curve.value_or(FadeCurve::Linear)};
}

} // namespace

std::expected<std::unique_ptr<daw::audio_api::AudioSource>, std::string> build_offline_clip_player(
    const AudioClip& clip, std::span<const AudioClipCrossfade> crossfades, const audio_files::AudioRoots& roots,
    std::uint32_t sample_rate, const daw::transport::TempoMap& tempo_map, audio_files::PcmCache& cache) {
    auto loaded = audio_clip::load_audio_clip(clip.audio_file, roots, sample_rate, true, cache);
    if (!loaded) {
        return std::unexpected("load audio clip " + clip.id + " (" + clip.audio_file.path +
                               "): " + loaded.error().display());
    }
    const std::uint64_t clip_start = tempo_map.beats_to_samples(sample_rate, clip.start_beat);
    // The end is converted from its own beat position rather than from the length, so tempo
    // changes inside the clip count.
    const std::uint64_t clip_end = tempo_map.beats_to_samples(sample_rate, clip.start_beat + clip.length_beats);
    const ClipFade in = fade_in(clip, crossfades, tempo_map, sample_rate, clip_start);
    const ClipFade out = fade_out(clip, crossfades, tempo_map, sample_rate);

    audio_clip::clip_player_factory::ClipPlayerSpec spec;
    if (clip.gain_envelope) {
        spec.gain_envelope = audio_clip::clip_gain_envelope::envelope_frames_with_map(
            *clip.gain_envelope, tempo_map, clip_start, sample_rate, clip.start_beat);
    }
    spec.label = clip.id;
    spec.samples = std::move(loaded->samples);
    spec.start_beat = clip.start_beat;
    spec.length_beats = clip.length_beats;
    spec.start_sample = clip_start;
    spec.length_samples = samples_between(clip_start, clip_end);
    spec.source_offset = clip.source_offset_samples;
    spec.fade_in_samples = in.samples;
    spec.fade_out_samples = out.samples;
    // Points into the caller's clip, which must therefore stay alive while the player is built.
    spec.warp = clip.warp ? &*clip.warp : nullptr;
    // Still valid to read here, as only the samples were moved out of the loaded clip.
    spec.source_sample_rate = loaded->source_sample_rate;
    spec.sample_rate = sample_rate;
    spec.gain_db = clip.gain_db;
    spec.fade_in_curve = static_cast<std::uint8_t>(in.curve);
    spec.fade_out_curve = static_cast<std::uint8_t>(out.curve);
    return audio_clip::clip_player_factory::build_clip_player(std::move(spec), tempo_map, true);
}

} // namespace korvanel::mixdown
