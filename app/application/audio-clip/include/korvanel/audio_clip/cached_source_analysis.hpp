#pragma once
// The tempo and transient analyses of a whole file as the analysis commands
// run them: the source's identity, then the cache entry of its kind and
// version 1 when a cache folder is given (a hit decodes nothing), else the
// file decoded at its own rate through the decoded-audio cache, analysed and
// stored. Blocking work for the task pool; it takes no engine lock. Fails
// with the identity's text ("stat {}: {}", "not a file: {}") or "decode {}: {}"
// (path, the decode error's display text); a failed store only logs.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "korvanel/audio_clip/tempo_analysis.hpp"
#include "korvanel/audio_clip/transient_analysis.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"

namespace korvanel::audio_clip::audio_analysis {

[[nodiscard]] std::expected<TempoAnalysis, std::string> analyze_source_tempo_cached(
    const std::filesystem::path& source, const std::optional<std::filesystem::path>& cache_folder,
    audio_files::PcmCache& pcm_cache = audio_files::PcmCache::process_wide());

// At most kMaxSourceTransients transients; the kind follows the clamped sensitivity.
[[nodiscard]] std::expected<TransientAnalysis, std::string> analyze_source_transients_cached(
    const std::filesystem::path& source, double sensitivity, const std::optional<std::filesystem::path>& cache_folder,
    audio_files::PcmCache& pcm_cache = audio_files::PcmCache::process_wide());

} // namespace korvanel::audio_clip::audio_analysis
