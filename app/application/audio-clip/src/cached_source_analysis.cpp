/*
 * Answers a request for an analysis from the disk cache where it can, and decodes and analyses the
 * source only after a miss. Both entry points take the same path and differ in the cache kind and
 * the analysis they hand in. Without a cache folder the analysis runs on every call and nothing is
 * stored. Failing to identify or decode the source comes back as text.
 */
#include "korvanel/audio_clip/cached_source_analysis.hpp"

#include "daw/core/utf8_text.hpp"
#include "korvanel/audio_clip/analysis_cache.hpp"

namespace korvanel::audio_clip::audio_analysis {
namespace {

template <typename Analysis, typename Analyse>
std::expected<Analysis, std::string> through_cache(const std::filesystem::path& source, std::string_view kind,
                                                   const std::optional<std::filesystem::path>& cache_folder,
                                                   audio_files::PcmCache& pcm_cache, Analyse analyse) {
    // Needed even without a cache folder: a missing source or a directory fails here, before any
    // decoding. The same identity names the entry for the lookup and for the write.
    const auto identity = source_identity(source);
    if (!identity) return std::unexpected(identity.error());
    std::optional<std::filesystem::path> cache_file;
    if (cache_folder) {
        cache_file = analysis_cache_path(*cache_folder, *identity, kind, kAnalysisVersion);
        if (auto cached = read_cached_analysis<Analysis>(*cache_file, kAnalysisVersion)) return std::move(*cached);
    }
    // No rate is asked for, and the analysis below is given the file's own rate, so its frame
    // positions count frames of the source.
    const auto decoded = pcm_cache.get_or_load(source, std::nullopt);
    if (!decoded) {
        return std::unexpected("decode " + daw::core::lossy_utf8(source.native()) + ": " + decoded.error().display());
    }
    Analysis analysis = analyse(*decoded->samples, decoded->source_sample_rate);
    // The write returns nothing, so a failed one still leaves the caller with the fresh analysis.
    if (cache_file) write_cached_analysis(*cache_file, kAnalysisVersion, analysis);
    return analysis;
}

} // namespace

std::expected<TempoAnalysis, std::string> analyze_source_tempo_cached(
    const std::filesystem::path& source, const std::optional<std::filesystem::path>& cache_folder,
    audio_files::PcmCache& pcm_cache) {
    return through_cache<TempoAnalysis>(source, kTempoCacheKind, cache_folder, pcm_cache,
                                        [](const std::vector<float>& samples, std::uint32_t rate) {
                                            return analyze_source_tempo(samples, rate);
                                        });
}

std::expected<TransientAnalysis, std::string> analyze_source_transients_cached(
    const std::filesystem::path& source, double sensitivity, const std::optional<std::filesystem::path>& cache_folder,
    audio_files::PcmCache& pcm_cache) {
    // The kind is a temporary string passed as a view; it lives until the end of this full
    // expression, which covers the whole call.
    return through_cache<TransientAnalysis>(source, transient_cache_kind(sensitivity), cache_folder, pcm_cache,
                                            [sensitivity](const std::vector<float>& samples, std::uint32_t rate) {
                                                return analyze_source_transients(samples, rate, kMaxSourceTransients,
                                                                                 sensitivity);
                                            });
}

} // namespace korvanel::audio_clip::audio_analysis
