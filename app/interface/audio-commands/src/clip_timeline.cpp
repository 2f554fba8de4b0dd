/*
 * Turns a clip's beat-based arguments into the frame positions, fade lengths and gain shape that
 * players and engine commands take. clip_timeline comes first: it builds the tempo map and the
 * clip's span in frames, and the other public functions read both from its result. Fades and
 * envelope points thus go through the same map and sample rate as the clip's own edges and line up
 * with them.
 */
#include "korvanel/audio_commands/clip_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "korvanel/audio_clip/clip_gain_envelope.hpp"
#include "korvanel/audio_clip/clip_player_factory.hpp"

namespace korvanel::audio_commands {

using project::FadeCurve;

namespace {

// Gives 0 where the unsigned subtraction would wrap: from 500 to 300 is 0, not a huge length.
std::uint64_t frames_between(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

// The beats a crossfade spans: at most the clip's length.
double crossfade_beats(double beats, double length_beats) {
    // NaN is tested first because std::min would hand it back: its comparison with the length is
    // false.
    return std::isnan(beats) ? length_beats : std::min(beats, length_beats);
}

struct FadeSide {
    std::uint64_t samples = 0;
    FadeCurve curve = FadeCurve::Linear;
};

template <typename CrossfadeFrames>
FadeSide fade_side(std::optional<double> crossfade, std::optional<FadeCurve> crossfade_curve,
                   std::optional<std::uint32_t> fade, std::optional<FadeCurve> fade_curve, CrossfadeFrames frames) {
    // A crossfade wins over a plain fade even at zero beats, and the plain fade's curve is then
    // ignored too. The default curve differs as well: EqualPower for a crossfade, Linear for a
    // fade.
    if (crossfade) return {frames(*crossfade), crossfade_curve.value_or(FadeCurve::EqualPower)};
    return {fade.value_or(0), fade_curve.value_or(FadeCurve::Linear)};
}

} // namespace

ClipTimeline clip_timeline(const ClipTimelineArguments& arguments, std::uint32_t sample_rate) {
    const double bpm = arguments.bpm;
    // A tempo of 0.5 is raised to 1.0. NaN needs its own test, since std::max(NaN, 1.0) returns
    // NaN.
    ClipTimeline timeline{daw::transport::TempoMap::from_points(arguments.tempo_map, std::isnan(bpm) ? 1.0 : std::max(bpm, 1.0)),
                          sample_rate,
                          arguments.start_beat,
                          arguments.length_beats,
                          0,
                          0};
    timeline.start_sample = timeline.tempo_map.beats_to_samples(sample_rate, arguments.start_beat);
    // The end is converted as a position of its own, because the tempo may change inside the clip.
    // At a steady 120 BPM and 48000 Hz, a clip at beat 4 lasting 2 beats runs from frame 96000 to
    // 144000, so its length is 48000.
    const std::uint64_t end =
        timeline.tempo_map.beats_to_samples(sample_rate, arguments.start_beat + arguments.length_beats);
    timeline.length_samples = frames_between(timeline.start_sample, end);
    return timeline;
}

ClipFades clip_fades(const ClipFadeArguments& arguments, const ClipTimeline& timeline) {
    const auto at = [&timeline](double beat) { return timeline.tempo_map.beats_to_samples(timeline.sample_rate, beat); };
    const double start = timeline.start_beat;
    const double end = timeline.start_beat + timeline.length_beats;
    const FadeSide in = fade_side(arguments.crossfade_in_beats, arguments.crossfade_in_curve, arguments.fade_in_samples,
                                  arguments.fade_in_curve, [&](double beats) {
                                      return frames_between(at(start), at(start + crossfade_beats(beats, timeline.length_beats)));
                                  });
    // Measured back from the clip's end, so the tempo there decides its length.
    const FadeSide out = fade_side(arguments.crossfade_out_beats, arguments.crossfade_out_curve,
                                   arguments.fade_out_samples, arguments.fade_out_curve, [&](double beats) {
                                       return frames_between(at(end - crossfade_beats(beats, timeline.length_beats)), at(end));
                                   });
    return {in.samples, out.samples, in.curve, out.curve};
}

std::vector<daw::audio_graph::GainEnvelopePoint> clip_envelope_frames(
    const std::optional<std::vector<project::AudioClipGainPoint>>& envelope, const ClipTimeline& timeline) {
    if (!envelope) return {};
    return audio_clip::clip_gain_envelope::envelope_frames_with_map(*envelope, timeline.tempo_map, timeline.start_sample,
                                                                    timeline.sample_rate, timeline.start_beat);
}

daw::audio_graph::SourceGainShape clip_gain_shape(const UpdateAudioClipShapeInput& input, const ClipTimeline& timeline) {
    using daw::audio_graph::SourceFadeCurve;
    const ClipFades fades = clip_fades(input.fades, timeline);
    daw::audio_graph::SourceGainShape shape;
    shape.envelope = clip_envelope_frames(input.gain_envelope, timeline);
    // A plain fade arrives in samples and can be longer than the clip: 60000 on a clip of 48000
    // becomes 48000.
    shape.fade_in_samples = std::min(fades.fade_in_samples, timeline.length_samples);
    shape.fade_out_samples = std::min(fades.fade_out_samples, timeline.length_samples);
    shape.gain = audio_clip::clip_player_factory::linear_clip_gain(input.gain_db);
    // The casts carry the numeric value over, so both curve enums must keep matching values.
    shape.fade_in_curve = static_cast<SourceFadeCurve>(fades.fade_in_curve);
    shape.fade_out_curve = static_cast<SourceFadeCurve>(fades.fade_out_curve);
    return shape;
}

} // namespace korvanel::audio_commands
