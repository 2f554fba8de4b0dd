/*
 * Loads the part of an audio file that a clip uses and works on its samples: it finds the peak,
 * finds transients, or writes a reversed copy to a new WAV file. All three start in `load_region`,
 * which resolves and loads the file at the engine rate and pairs it with a region from
 * `clip_region`. The region is not cut to the file's length there, so whoever reads samples by it
 * has to bound it first. Samples are interleaved stereo, two floats to a frame, while offsets,
 * lengths and results count frames. Errors come back as text that begins with the step that
 * failed.
 */
#include "korvanel/audio_commands/clip_analysis_commands.hpp"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "daw/core/debug_quoted.hpp"
#include "daw/core/epoch_milliseconds.hpp"
#include "daw/core/system_error_text.hpp"
#include "daw/core/utf8_text.hpp"
#include "korvanel/audio_clip/clip_reverse.hpp"
#include "korvanel/audio_clip/load_audio_clip.hpp"
#include "korvanel/audio_clip/transient_detect.hpp"
#include "korvanel/audio_files/audio_roots.hpp"
#include "korvanel/float_wav/float_wav_file.hpp"

namespace korvanel::audio_commands {
namespace {

constexpr float kClipTransientThresholdFactor = 3.0f;
// Names tried for one millisecond before giving up.
constexpr std::uint64_t kReverseNameAttempts = 1000;

// For messages only: bytes that are not valid UTF-8 are not kept, so the result must not be used
// to open the file.
std::string shown_file(const std::filesystem::path& path) { return daw::core::lossy_utf8(path.native()); }

struct LoadedRegion {
    audio_clip::LoadedAudioClip clip; // at the engine rate
    ClipRegion region;
};

std::expected<LoadedRegion, std::string> load_region(const ClipRegionInput& input,
                                                     const audio_engine::AudioEngineState& state,
                                                     const ClipAnalysisServices& services, bool high_quality) {
    // Without a project path the roots are built from the app's folders alone.
    const audio_files::AudioRoots roots = audio_files::audio_roots_for_app(
        services.folders,
        input.project_path ? std::optional<std::filesystem::path>(*input.project_path) : std::nullopt);
    auto loaded = audio_clip::load_audio_clip(input.audio_file, roots, state.engine_sample_rate(), high_quality,
                                              *services.cache);
    if (!loaded) return std::unexpected("load_audio_clip: " + loaded.error().display());
    // The samples are loaded whole and the region is kept beside them, so the region's start may
    // lie past the last frame.
    return LoadedRegion{std::move(*loaded), clip_region(input.source_offset_samples, input.length_samples)};
}

// The first attempt has no suffix: 1700 gives "reverse-1700.wav", then "reverse-1700-1.wav",
// "reverse-1700-2.wav" and so on.
std::string reverse_file_name(std::uint64_t ms, std::uint64_t attempt) {
    std::string name = "reverse-" + std::to_string(ms);
    if (attempt > 0) name += "-" + std::to_string(attempt);
    return name + ".wav";
}

struct CreatedWav {
    float_wav::FloatWavFile file;
    std::string name;
};

// A plain WAV file holds below 4 GiB of samples; more would overflow its
// RIFF sizes, so such a file is written as RF64.
float_wav::FloatWavContainer container_for(std::size_t samples) {
    // The limit is 4294963199 bytes, which is 1073740799 floats or 536870399 stereo frames; one
    // frame more selects RF64.
    constexpr std::uint64_t kPlainWavDataBytes = 0xFFFFFFFFull - 4096; // room for the header chunks
    // The count is widened before multiplying, so the product cannot wrap where `size_t` has 32
    // bits.
    return static_cast<std::uint64_t>(samples) * sizeof(float) <= kPlainWavDataBytes
               ? float_wav::FloatWavContainer::Wav
               : float_wav::FloatWavContainer::Rf64AutoDowngrade;
}

// The first free name of this millisecond, created exclusively.
std::expected<CreatedWav, std::string> create_reverse_file(const std::filesystem::path& folder, std::uint64_t ms,
                                                           std::uint32_t sample_rate,
                                                           float_wav::FloatWavContainer container) {
    // Kept outside the loop because the message after it names the last path tried.
    std::filesystem::path path;
    for (std::uint64_t attempt = 0; attempt < kReverseNameAttempts; ++attempt) {
        std::string name = reverse_file_name(ms, attempt);
        path = folder / name;
        auto file = float_wav::FloatWavFile::create_exclusive(path, 2, sample_rate, container);
        if (file) return CreatedWav{std::move(*file), std::move(name)};
        // Only a name already taken is worth another attempt. Other failures, such as a folder
        // that can't be written, are reported at once.
        if (file.error().system_error != EEXIST) {
            return std::unexpected("create " + shown_file(path) + ": " + file.error().text);
        }
    }
    return std::unexpected("create " + shown_file(path) + ": " + daw::core::system_error_text(EEXIST));
}

} // namespace

// Milliseconds since the Unix epoch. The system clock can be set back, so a value may come up
// twice; names built from it still need the exclusive create.
std::uint64_t wall_clock_epoch_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return daw::core::epoch_milliseconds(now.tv_sec, now.tv_nsec);
}

// Converts a clip's signed offset and optional length to a range of file frames. Offset 100 with
// length 250 gives start 100, length 250; offset -100 with length 250 gives start 0, length 150,
// as the first 100 frames of the clip lie before the file. Without a length the region's length
// stays unset, which readers take as running to the end of the file.
ClipRegion clip_region(std::int64_t source_offset_samples, std::optional<std::uint64_t> length_samples) {
    ClipRegion region;
    if (source_offset_samples > 0) region.start = static_cast<std::uint64_t>(source_offset_samples);
    if (!length_samples) return region;
    if (source_offset_samples >= 0) {
        // offset + length saturates; the region then ends at the largest frame.
        const std::uint64_t headroom = UINT64_MAX - region.start;
        region.length = std::min(*length_samples, headroom);
    } else {
        // The frames before the file are not part of it.
        const std::uint64_t before = 0 - static_cast<std::uint64_t>(source_offset_samples);
        // Negating in unsigned arithmetic gives the right distance even for the lowest 64-bit
        // offset, which has no positive signed counterpart. A clip that ends before the file
        // begins gets length 0, not a wrapped difference: offset -100 with length 80 gives 0.
        region.length = *length_samples > before ? *length_samples - before : 0;
    }
    return region;
}

std::expected<AnalyzeClipPeakOutput, std::string> analyze_audio_clip_peak(const AnalyzeClipPeakInput& input,
                                                                          const audio_engine::AudioEngineState& state,
                                                                          const ClipAnalysisServices& services) {
    const auto loaded = load_region(input, state, services, false);
    if (!loaded) return std::unexpected(loaded.error());
    const auto& [clip, region] = *loaded;
    // Bounding the start keeps the subtraction below from wrapping. With 1000 frames, start 900
    // and length 300, 100 frames are read; with start 1200 none are, and the peak is 0.
    const std::uint64_t first = std::min(region.start, clip.frames);
    const std::uint64_t remaining = clip.frames - first;
    const std::uint64_t count = region.length && *region.length <= remaining ? *region.length : remaining;
    float peak = 0.0f;
    // Frame n begins at float 2n, and both channels count towards one peak.
    const float* samples = clip.samples->data() + 2 * first;
    for (std::uint64_t i = 0; i < 2 * count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        // A NaN sample fails this comparison and leaves the peak as it was.
        peak = magnitude > peak ? magnitude : peak;
    }
    return AnalyzeClipPeakOutput{peak, count};
}

std::expected<std::vector<std::uint64_t>, std::string> detect_audio_clip_transients(
    const DetectTransientsInput& input, const audio_engine::AudioEngineState& state,
    const ClipAnalysisServices& services) {
    const auto loaded = load_region(input, state, services, false);
    if (!loaded) return std::unexpected(loaded.error());
    const auto& [clip, region] = *loaded;
    // The clip starts |offset| frames before the file when its offset is negative.
    const std::uint64_t clip_lead =
        input.source_offset_samples < 0 ? 0 - static_cast<std::uint64_t>(input.source_offset_samples) : 0;
    // The detector gets the region as it is, with an unset length passed on unset.
    const auto events = audio_clip::transient_detect::detect_transient_events(
        *clip.samples, region.start, region.length, kClipTransientThresholdFactor, clip.sample_rate);
    std::vector<std::uint64_t> positions;
    positions.reserve(events.size());
    // With offset -100 an event at frame 40 is returned as 140. With an offset of zero or more the
    // detector's frame is returned as it is.
    for (const auto& event : events) positions.push_back(event.frame + clip_lead);
    return positions;
}

std::expected<ReverseAudioClipOutput, std::string> reverse_audio_clip(const ReverseAudioClipInput& input,
                                                                      const audio_engine::AudioEngineState& state,
                                                                      const ClipAnalysisServices& services) {
    // Loads with high quality on, unlike the two analyses above, which only measure the samples.
    const auto loaded = load_region(input, state, services, true);
    if (!loaded) return std::unexpected(loaded.error());
    const auto& [clip, region] = *loaded;
    const std::vector<float> reversed = audio_clip::clip_reverse::reverse_region(*clip.samples, region.start,
                                                                                 region.length);
    // Tested before any folder or file is made, so an empty region leaves nothing on disk.
    if (reversed.empty()) return std::unexpected("reverse: used region is empty");
    // No project is passed, so the copy goes to the app's audio folder even when the source
    // belongs to a project.
    const auto app_audio_dir = audio_files::audio_roots_for_app(services.folders, std::nullopt).app_audio_dir;
    if (!app_audio_dir) return std::unexpected("app audio dir unavailable");

    const std::uint64_t ms = services.epoch_ms();
    const std::filesystem::path folder = *app_audio_dir / "bounces";
    std::error_code created;
    // A folder that is already there is not an error.
    std::filesystem::create_directories(folder, created);
    if (created) {
        return std::unexpected("create " + daw::core::debug_quoted(shown_file(folder)) + ": " +
                               daw::core::system_error_text(created.value()));
    }
    auto wav = create_reverse_file(folder, ms, clip.sample_rate, container_for(reversed.size()));
    if (!wav) return std::unexpected(wav.error());
    if (auto written = wav->file.append(reversed); !written) {
        // A file that is only partly written is given up, not left under a name that looks
        // finished.
        wav->file.discard();
        return std::unexpected("write wav: " + written.error().text);
    }
    const std::uint64_t frames = wav->file.frames_written();
    auto finished = wav->file.finish();
    // The folder is synced only once the file itself is finished, and a failure of either step
    // discards the file.
    if (finished) finished = float_wav::sync_folder(folder);
    if (!finished) {
        wav->file.discard();
        return std::unexpected("finalize wav: " + finished.error().text);
    }
    // The reference holds the "app" root and a relative path, not the absolute one; its "bounces/"
    // part must match the folder made above.
    return ReverseAudioClipOutput{project::AudioFileRef{"app", "bounces/" + wav->name, std::nullopt}, frames,
                                  clip.sample_rate};
}

} // namespace korvanel::audio_commands
