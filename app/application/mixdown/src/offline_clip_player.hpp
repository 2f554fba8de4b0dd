#pragma once
// The source one audio clip plays from in the offline mixer: its audio loaded
// at the render rate in offline quality, placed through the tempo map, with
// its gain, gain envelope and fades (a crossfade of the track's arrangement
// entry in place of a clip's own fade), stretched in offline quality when
// warped. Render thread; "load audio clip {} ({}): {}" when the audio cannot
// be had.

#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"
#include "korvanel/project/audio_clip.hpp"
#include "korvanel/project/audio_clip_crossfade.hpp"

#include "daw/audio_api/audio_source.hpp"
#include "daw/transport/tempo_map.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace korvanel::mixdown {

[[nodiscard]] std::expected<std::unique_ptr<daw::audio_api::AudioSource>, std::string> build_offline_clip_player(
    const project::AudioClip& clip, std::span<const project::AudioClipCrossfade> crossfades,
    const audio_files::AudioRoots& roots, std::uint32_t sample_rate, const daw::transport::TempoMap& tempo_map,
    audio_files::PcmCache& cache);

} // namespace korvanel::mixdown
