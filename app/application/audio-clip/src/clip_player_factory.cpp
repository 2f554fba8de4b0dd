/*
 * Builds the audio source that plays one clip from a spec it consumes. A clip with warp settings
 * that compile into a time map plays through a time stretcher along that map. Other clips,
 * including those whose settings give no map, play directly from their start sample and source
 * offset. Both ways shape the gain alike, with fades no longer than the clip.
 */
#include "korvanel/audio_clip/clip_player_factory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "daw/audio_graph/clip_stretch_runtime.hpp"
#include "daw/audio_graph/mapped_pcm_source.hpp"
#include "daw/audio_graph/timeline_pcm_source.hpp"
#include "korvanel/audio_clip/source_time_compiler.hpp"
#include "korvanel/audio_files/rubber_band_time_stretcher.hpp"

namespace korvanel::audio_clip::clip_player_factory {
namespace {

using daw::audio_graph::SourceFadeCurve;
using daw::audio_graph::SourceGainShape;

// Moves the envelope out of the spec, so it may run only once per spec. Each fade is capped on its
// own, not their sum: with a longest fade of 100, fades of 150 and 80 become 100 and 80 and
// overlap.
SourceGainShape gain_shape(ClipPlayerSpec& spec, std::uint64_t longest_fade) {
    SourceGainShape shape;
    shape.envelope = std::move(spec.gain_envelope);
    shape.fade_in_samples = std::min(spec.fade_in_samples, longest_fade);
    shape.fade_out_samples = std::min(spec.fade_out_samples, longest_fade);
    shape.gain = linear_clip_gain(spec.gain_db);
    // The casts carry the numeric value over, so both curve types must number their curves alike.
    shape.fade_in_curve = static_cast<SourceFadeCurve>(spec.fade_in_curve);
    shape.fade_out_curve = static_cast<SourceFadeCurve>(spec.fade_out_curve);
    return shape;
}

} // namespace

// Each call of the returned function makes a new stretcher, owned by the caller. Its block limit
// is the one `build_clip_player` gives the stretch runtime and the buffer; the three have to stay
// equal.
TimeStretcherFactory rubber_band_stretchers() {
    return [](std::uint32_t sample_rate, bool offline) -> std::unique_ptr<daw::audio_graph::TimeStretcher> {
        using Preset = audio_files::RubberBandTimeStretcher::Preset;
        return std::make_unique<audio_files::RubberBandTimeStretcher>(
            sample_rate, offline ? Preset::Offline : Preset::Live, kMaxStretchBlockFrames);
    };
}

// A gain within float epsilon of 0 dB gives exactly 1, without going through `pow`; −20 dB gives
// 0.1.
float linear_clip_gain(float gain_db) noexcept {
    if (std::abs(gain_db) < std::numeric_limits<float>::epsilon()) return 1.0f;
    return std::pow(10.0f, gain_db / 20.0f);
}

std::unique_ptr<daw::audio_api::AudioSource> build_clip_player(ClipPlayerSpec spec,
                                                               const daw::transport::TempoMap& tempo_map,
                                                               bool offline,
                                                               const TimeStretcherFactory& make_stretcher) {
    if (spec.warp != nullptr) {
        // Compiling only reads the spec. Nothing is moved out of it until a map exists, so the
        // unwarped path below still finds it whole.
        auto map = source_time_compiler::compile_source_time_map(*spec.warp, spec.start_beat, spec.length_beats,
                                                                 spec.source_offset, spec.sample_rate,
                                                                 spec.source_sample_rate, tempo_map);
        if (map) {
            // The map carries the placement; fades run from its first sample and back from its last.
            const std::uint64_t span = map->end() - map->start();
            SourceGainShape shape = gain_shape(spec, span);
            daw::audio_graph::ClipStretchRuntime stretch(make_stretcher(spec.sample_rate, offline),
                                                         kMaxStretchBlockFrames);
            // The buffer holds two floats per frame, for interleaved stereo, and is allocated
            // here, when the player is built.
            return std::make_unique<daw::audio_graph::MappedPcmSource>(
                std::move(*map), std::move(stretch), std::move(shape),
                std::vector<float>(2 * kMaxStretchBlockFrames, 0.0f), std::move(spec.label), std::move(spec.samples));
        }
    }
    SourceGainShape shape = gain_shape(spec, spec.length_samples);
    // The end saturates instead of wrapping to a position before the start: a clip of 20 samples
    // starting 10 below the largest value ends at that value. The test subtracts because the sum
    // itself could overflow.
    const std::uint64_t end = spec.start_sample > std::numeric_limits<std::uint64_t>::max() - spec.length_samples
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : spec.start_sample + spec.length_samples;
    return std::make_unique<daw::audio_graph::TimelinePcmSource>(std::move(shape), std::move(spec.label),
                                                                 std::move(spec.samples), spec.start_sample, end,
                                                                 spec.source_offset);
}

} // namespace korvanel::audio_clip::clip_player_factory
