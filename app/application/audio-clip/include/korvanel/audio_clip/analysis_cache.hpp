#pragma once
// Tempo and transient analyses of files kept on disk, so that asking again for
// an unchanged file and setting costs one small file read. A cache file is
// named by the source's identity (SHA-256 of its path text, size,
// modification time), the analysis kind and its version, and holds
// {"analysis_version", "payload"} as compact JSON. Reading never fails: a
// file that cannot be read, is above 16 MiB, does not parse (a repeated key
// included) or holds another version is a miss. Writing goes through a
// temporary file and a rename, so a reader never sees half a file, and never
// fails its caller: a failure is one "[audio-analysis]" line on standard
// error. The cache folder is the caller's; nothing here reads the
// environment. Worker threads; no lock (two writers of one entry write the
// same bytes, the later rename wins).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvanel/audio_clip/tempo_analysis.hpp"
#include "korvanel/audio_clip/transient_analysis.hpp"
#include "korvanel/shell/app_folders.hpp"

namespace korvanel::audio_clip::audio_analysis {

inline constexpr std::uint32_t kAnalysisVersion = 1;
inline constexpr std::uint64_t kMaxCachedAnalysisBytes = 16777216; // 16 MiB
inline constexpr std::string_view kTempoCacheKind = "tempo";

struct SourceIdentity {
    std::string path_sha256;      // of the path text as UTF-8 (invalid bytes replaced), lower-case hex
    std::uint64_t file_len = 0;   // bytes
    std::uint64_t modified_ms = 0; // since 1970; 0 when unknown or before

    bool operator==(const SourceIdentity&) const = default;
};

// Symbolic links followed. "stat {}: {}" (path, system text), "not a file: {}".
[[nodiscard]] std::expected<SourceIdentity, std::string> source_identity(const std::filesystem::path& path);

// "transients-s" and the clamped sensitivity in hundredths, rounded half away
// from zero: 0 to 100.
[[nodiscard]] std::string transient_cache_kind(double sensitivity);

// The application cache folder joined with "audio-analysis"; none when the
// folder is unknown. Not created here.
[[nodiscard]] std::optional<std::filesystem::path> analysis_cache_folder(const shell::AppFolders& folders);

// "{path_sha256}-{file_len}-{modified_ms}-{kind}-v{version}.json" in `cache_folder`.
// No file system access.
[[nodiscard]] std::filesystem::path analysis_cache_path(const std::filesystem::path& cache_folder,
                                                        const SourceIdentity& identity, std::string_view kind,
                                                        std::uint32_t version);

template <typename Payload>
[[nodiscard]] std::optional<Payload> read_cached_analysis(const std::filesystem::path& cache_file,
                                                          std::uint32_t expected_version);
extern template std::optional<TempoAnalysis> read_cached_analysis<TempoAnalysis>(const std::filesystem::path&,
                                                                                 std::uint32_t);
extern template std::optional<TransientAnalysis> read_cached_analysis<TransientAnalysis>(
    const std::filesystem::path&, std::uint32_t);

// Creates the missing folders above `cache_file`. Lines on failure:
// "[audio-analysis] cache dir create failed: {}", "[audio-analysis] cache
// serialize failed: {}", "[audio-analysis] cache write failed ({}): {}".
void write_cached_analysis(const std::filesystem::path& cache_file, std::uint32_t version,
                           const TempoAnalysis& payload);
void write_cached_analysis(const std::filesystem::path& cache_file, std::uint32_t version,
                           const TransientAnalysis& payload);

} // namespace korvanel::audio_clip::audio_analysis
