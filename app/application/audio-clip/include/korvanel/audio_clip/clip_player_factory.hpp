#pragma once
// Builds the source the mixer plays for one audio clip from a fully prepared
// description: a mapped player through the source-time map and a time
// stretcher when the clip is warped and its warp maps, otherwise a timeline
// player at the audio's own speed. Live playback and offline renders differ
// only in the stretcher's preset. Runs on a control thread; everything the
// player needs while rendering is allocated here. Never fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_graph/shared_pcm.hpp"
#include "daw/audio_graph/source_gain_shape.hpp"
#include "daw/audio_graph/time_stretcher.hpp"
#include "daw/transport/tempo_map.hpp"
#include "korvanel/project/audio_clip_warp.hpp"

namespace korvanel::audio_clip::clip_player_factory {

// The largest block a warped player stretches at once, in frames.
inline constexpr std::size_t kMaxStretchBlockFrames = 8192;

struct ClipPlayerSpec {
    std::vector<daw::audio_graph::GainEnvelopePoint> gain_envelope; // frames from the clip's first sample
    std::string label;
    daw::audio_graph::SharedPcm samples; // interleaved stereo at `sample_rate`
    double start_beat = 0.0;
    double length_beats = 0.0;
    std::uint64_t start_sample = 0;
    std::uint64_t length_samples = 0;
    std::int64_t source_offset = 0; // frame of `samples` playing at `start_sample`
    std::uint64_t fade_in_samples = 0;
    std::uint64_t fade_out_samples = 0;
    const project::AudioClipWarp* warp = nullptr; // the clip's warp settings, when it has any
    std::uint32_t source_sample_rate = 0;
    std::uint32_t sample_rate = 0;
    float gain_db = 0.0f;
    std::uint8_t fade_in_curve = 0; // 0 linear, 1 equal power, 2 exponential
    std::uint8_t fade_out_curve = 0;
};

// Makes the stretcher of one warped player at a sample rate, for live
// playback or an offline render.
using TimeStretcherFactory =
    std::function<std::unique_ptr<daw::audio_graph::TimeStretcher>(std::uint32_t sample_rate, bool offline)>;

// Rubber Band: the faster engine live, the finer one offline.
[[nodiscard]] TimeStretcherFactory rubber_band_stretchers();

// 1.0 within single-precision epsilon of 0 dB, else 10^(dB / 20); minus infinity gives 0.
[[nodiscard]] float linear_clip_gain(float gain_db) noexcept;

[[nodiscard]] std::unique_ptr<daw::audio_api::AudioSource> build_clip_player(
    ClipPlayerSpec spec, const daw::transport::TempoMap& tempo_map, bool offline,
    const TimeStretcherFactory& make_stretcher = rubber_band_stretchers());

} // namespace korvanel::audio_clip::clip_player_factory
