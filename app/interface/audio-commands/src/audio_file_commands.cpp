/*
 * Answers three requests about an audio file: its basic facts, its raw bytes for a preview, and
 * minimum and maximum peaks over a range of frames. Facts and peaks take decoded samples from the
 * caller's PcmCache, while the preview skips decoding and reads the file directly under a size
 * limit. Failures detected here, in the cache or in the peak computation come back as text in the
 * expected's error.
 */
#include "korvanel/audio_commands/audio_file_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"
#include "korvanel/audio_clip/peaks_compute.hpp"
#include "korvanel/persistence/bounded_file_read.hpp"

namespace korvanel::audio_commands {
namespace {

// For messages only; file access keeps using the original path, whose bytes may not be UTF-8.
std::string shown_path(const std::filesystem::path& path) { return daw::core::lossy_utf8(path.native()); }

// Keeps the count modulo 2^32: 4294967297 frames become 1.
std::uint32_t low_32_bits(std::uint64_t frames) { return static_cast<std::uint32_t>(frames); }

// Shared by the early size check and the bounded reader, so both refusals read the same. The 256
// is written out, not derived from kMaxAudioPreviewBytes, so change them together.
std::string preview_too_large(const persistence::OversizedFile&) {
    return "preview file exceeds the 256 MB safety limit";
}

} // namespace

bool is_audio_preview_path(const std::filesystem::path& path) {
    std::string extension = path.extension().native();
    // The extension includes its dot, so size 1 is a name ending in a dot, as in "take.". A file
    // named just ".wav" has no extension and is refused too.
    if (extension.size() <= 1 || !daw::core::is_valid_utf8(extension)) return false;
    extension.erase(0, 1);
    // Folds ASCII letters only, independent of the locale: ".WAV" has become "WAV" and now turns
    // into "wav".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    static constexpr std::array<std::string_view, 6> kPreviewed{"wav", "mp3", "ogg", "aif", "aiff", "flac"};
    return std::find(kPreviewed.begin(), kPreviewed.end(), extension) != kPreviewed.end();
}

std::expected<AudioFileInfo, std::string> audio_file_info(const std::filesystem::path& absolute_path,
                                                          audio_files::PcmCache& cache) {
    const auto pcm = cache.get_or_load(absolute_path, std::nullopt);
    if (!pcm) return std::unexpected(pcm.error().display());
    AudioFileInfo info;
    info.sample_rate = pcm->source_sample_rate;
    info.frame_count = low_32_bits(pcm->frames);
    // Uses the 32-bit count stored above: 96000 frames at 48000 Hz give 2.0 seconds. A zero rate
    // answers 0.0 instead of dividing by it.
    info.duration_seconds =
        info.sample_rate == 0 ? 0.0 : static_cast<double>(info.frame_count) / static_cast<double>(info.sample_rate);
    info.channels = pcm->channels;
    return info;
}

std::expected<std::vector<std::uint8_t>, std::string> read_audio_preview(const std::filesystem::path& absolute_path) {
    // Judged on the name alone, before any disk access.
    if (!is_audio_preview_path(absolute_path)) {
        return std::unexpected("preview supports wav/mp3/flac/ogg/aif/aiff only");
    }
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes and one to a directory is
    // refused below.
    if (::stat(absolute_path.c_str(), &info) != 0) {
        return std::unexpected("read metadata " + shown_path(absolute_path) + ": " +
                               daw::core::system_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected("preview source is not a file: " + shown_path(absolute_path));
    // A file of exactly the limit passes.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxAudioPreviewBytes) {
        return std::unexpected(preview_too_large({}));
    }
    try {
        // The bounded reader opens without waiting, refuses what is no longer
        // a regular file and reads at most one byte past the limit, so a file
        // swapped or grown since the checks above is not read without bound.
        const auto bytes = persistence::read_bytes_with_size_cap(absolute_path, kMaxAudioPreviewBytes, preview_too_large);
        if (!bytes) {
            // Zero means no system error lies behind the refusal, so its message goes out
            // unchanged; the others gain the path.
            if (bytes.error().os_error == 0) return std::unexpected(bytes.error().message);
            return std::unexpected("read " + shown_path(absolute_path) + ": " + bytes.error().message);
        }
        // Both buffers exist during this copy, so memory briefly holds the file twice.
        return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    } catch (const std::exception& failure) {
        return std::unexpected(std::string("preview reader task failed: ") + failure.what());
    }
}

std::expected<ComputePeaksOutput, std::string> compute_audio_peaks(const ComputePeaksInput& input,
                                                                   audio_files::PcmCache& cache) {
    // Refused before the file is decoded: the answer would hold two floats a bucket.
    if (input.bucket_count > kMaxPeakBuckets) {
        return std::unexpected("bucketCount " + std::to_string(input.bucket_count) + " exceeds the limit of " +
                               std::to_string(kMaxPeakBuckets) + " buckets");
    }
    const auto pcm = cache.get_or_load(input.absolute_path, std::nullopt);
    if (!pcm) return std::unexpected(pcm.error().display());
    const std::uint64_t frames = pcm->frames;
    // A start past the end becomes the end and yields an empty range, not an error.
    const std::uint64_t start = std::min(input.start_frame.value_or(0), frames);
    std::uint64_t end = frames;
    if (input.length_frames) {
        // Limiting the length to what is left before adding avoids overflow: with 1000 frames,
        // start 400 and a huge length, left is 600 and end is 1000.
        const std::uint64_t left = frames - start;
        end = start + std::min(*input.length_frames, left);
    }
    // Samples are interleaved two floats to a frame, so frames 400 to 1000 begin at float 800 and
    // span 1200.
    const std::span<const float> range(pcm->samples->data() + 2 * start, 2 * (end - start));
    // Buckets past one a frame would only be empty (0, 0) pairs.
    const std::uint64_t buckets =
        std::clamp<std::uint64_t>(input.bucket_count, 1, std::max<std::uint64_t>(end - start, 1));
    // For 600 frames, a request for 5000 buckets becomes 600 and one for 0 becomes 1. An empty
    // range also gets 1, because the inner max keeps the clamp's upper bound from falling below
    // its lower one.
    const auto peaks = audio_clip::peaks_compute::compute_peaks(range, buckets);
    if (!peaks) return std::unexpected(peaks.error().display());
    ComputePeaksOutput output;
    output.source_sample_rate = pcm->source_sample_rate;
    // Counts the whole file, not the requested range.
    output.frame_count = low_32_bits(frames);
    output.interleaved.reserve(2 * peaks->size());
    // Bucket i lands at positions 2i (minimum) and 2i + 1 (maximum).
    for (const auto& bucket : *peaks) {
        output.interleaved.push_back(bucket.minimum);
        output.interleaved.push_back(bucket.maximum);
    }
    return output;
}

} // namespace korvanel::audio_commands
