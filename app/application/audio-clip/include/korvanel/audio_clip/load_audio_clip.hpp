#pragma once
// Loads the audio of a clip: resolves its file reference and takes the decoded
// samples at the rate the caller renders at from the decoded-audio cache
// (polynomial or windowed-sinc conversion by `high_quality`). Worker and
// command threads, never the audio thread. Fails with the resolver's or the
// cache's AudioError unchanged.

#include <cstdint>
#include <expected>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_graph/shared_pcm.hpp"
#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"
#include "korvanel/project/audio_file_ref.hpp"

namespace korvanel::audio_clip {

struct LoadedAudioClip {
    daw::audio_graph::SharedPcm samples; // interleaved stereo at `sample_rate`
    std::uint64_t frames = 0;
    std::uint32_t source_sample_rate = 0; // the file's own rate
    std::uint32_t sample_rate = 0;        // the rate asked for
};

[[nodiscard]] std::expected<LoadedAudioClip, daw::audio_api::AudioError> load_audio_clip(
    const project::AudioFileRef& reference, const audio_files::AudioRoots& roots, std::uint32_t sample_rate,
    bool high_quality, audio_files::PcmCache& cache = audio_files::PcmCache::process_wide());

} // namespace korvanel::audio_clip
