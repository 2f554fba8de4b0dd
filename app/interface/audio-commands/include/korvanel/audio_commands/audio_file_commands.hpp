#pragma once
// The bodies of "audio_file_info", "read_audio_preview" and
// "compute_audio_peaks": an audio file given by its absolute path, at its own
// sample rate. Blocking functions for the task pool: info and peaks decode
// through the decoded-audio cache (the audio stays cached), the preview reads
// the file's bytes; none takes an engine lock. Failures are the answer's error
// text: the cache's AudioError display text, or the preview texts below.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "korvanel/audio_commands/clip_file_records.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"

namespace korvanel::audio_commands {

inline constexpr std::uint64_t kMaxAudioPreviewBytes = 268435456; // 256 MiB

// An extension that is valid UTF-8 and, in ASCII lower case, one of "wav",
// "mp3", "ogg", "aif", "aiff", "flac".
[[nodiscard]] bool is_audio_preview_path(const std::filesystem::path& path);

[[nodiscard]] std::expected<AudioFileInfo, std::string> audio_file_info(
    const std::filesystem::path& absolute_path, audio_files::PcmCache& cache = audio_files::PcmCache::process_wide());

// The file's bytes unchanged, read from the opened regular file and never
// more than the limit: "preview supports wav/mp3/flac/ogg/aif/aiff only",
// "read metadata {}: {}", "preview source is not a file: {}", "preview file
// exceeds the 256 MB safety limit", "read {}: {}", and "preview reader task
// failed: {}" when the read ends by an exception.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_audio_preview(
    const std::filesystem::path& absolute_path);

// A waveform is drawn one bucket to a pixel column: this is more columns than
// eight 8K screens side by side, so a view that needs finer detail asks for a
// shorter range, as zooming in does.
inline constexpr std::uint32_t kMaxPeakBuckets = 65536;

// The whole file's rate and frame count with the peaks of the range, in at
// most one bucket a frame of the range (an empty range has one). A bucket
// count above kMaxPeakBuckets is refused before the file is read:
// "bucketCount {} exceeds the limit of {} buckets".
[[nodiscard]] std::expected<ComputePeaksOutput, std::string> compute_audio_peaks(
    const ComputePeaksInput& input, audio_files::PcmCache& cache = audio_files::PcmCache::process_wide());

} // namespace korvanel::audio_commands
