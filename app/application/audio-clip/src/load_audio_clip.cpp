/*
 * Resolves a project's file reference against the audio roots and takes the decoded samples from
 * the cache at the requested rate, stopping at the first step that fails and returning its error.
 */
#include "korvanel/audio_clip/load_audio_clip.hpp"

#include "korvanel/audio_files/audio_file_repo.hpp"

namespace korvanel::audio_clip {

std::expected<LoadedAudioClip, daw::audio_api::AudioError> load_audio_clip(const project::AudioFileRef& reference,
                                                                           const audio_files::AudioRoots& roots,
                                                                           std::uint32_t sample_rate, bool high_quality,
                                                                           audio_files::PcmCache& cache) {
    const auto path = audio_files::audio_file_repo::resolve(reference, roots);
    if (!path) return std::unexpected(path.error());
    auto pcm = cache.get_or_load(*path, audio_files::ResampleTarget{sample_rate, high_quality});
    if (!pcm) return std::unexpected(pcm.error());
    // Both rates are kept: the file's own and the one the samples were asked for at.
    return LoadedAudioClip{std::move(pcm->samples), pcm->frames, pcm->source_sample_rate, sample_rate};
}

} // namespace korvanel::audio_clip
