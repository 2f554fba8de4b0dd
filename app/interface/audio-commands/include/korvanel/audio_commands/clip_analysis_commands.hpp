#pragma once
// The bodies of "analyze_audio_clip_peak", "detect_audio_clip_transients" and
// "reverse_audio_clip": the used region of a clip's file, resolved against the
// application's audio roots and the project like a clip player's, at the
// engine's sample rate, so frame numbers match the clip's. Blocking functions
// for a worker thread: they decode through the decoded-audio cache and read
// the engine state only for its rate; none takes an engine lock or sends to
// the engine. Failures are the answer's error text, as listed with each.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/audio_commands/clip_file_records.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"
#include "korvanel/shell/app_folders.hpp"

namespace korvanel::audio_commands {

// Milliseconds since 1970 (0 before), for the names of reversed files.
using EpochClock = std::function<std::uint64_t()>;
[[nodiscard]] std::uint64_t wall_clock_epoch_ms();

struct ClipAnalysisServices {
    shell::AppFolders folders; // for the application and factory audio folders
    audio_files::PcmCache* cache = &audio_files::PcmCache::process_wide();
    EpochClock epoch_ms = wall_clock_epoch_ms;
};

// The frames of a clip's file it uses: from the offset (0 when negative) to
// offset + length (saturating); without a length, to the end of the file.
struct ClipRegion {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> length{};

    bool operator==(const ClipRegion&) const = default;
};
[[nodiscard]] ClipRegion clip_region(std::int64_t source_offset_samples, std::optional<std::uint64_t> length_samples);

// The largest absolute sample of the region (NaN never counts) and its frame
// count after cutting at the end of the file. "load_audio_clip: {}".
[[nodiscard]] std::expected<AnalyzeClipPeakOutput, std::string> analyze_audio_clip_peak(
    const AnalyzeClipPeakInput& input, const audio_engine::AudioEngineState& state,
    const ClipAnalysisServices& services);

// Transients of the region (threshold factor 3), in frames from the clip's
// start, ascending. "load_audio_clip: {}".
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> detect_audio_clip_transients(
    const DetectTransientsInput& input, const audio_engine::AudioEngineState& state,
    const ClipAnalysisServices& services);

// The region reversed into a new 32-bit float stereo WAV file at the engine
// rate, "bounces/reverse-{ms}.wav" in the application audio folder, or
// "reverse-{ms}-{n}.wav" with n from 1 when that name is taken: an existing
// file is never replaced, a file this call could not complete is removed, and
// the file and its folder are synced before the answer. "load_audio_clip: {}",
// "reverse: used region is empty" (nothing is created), "app audio dir
// unavailable", "create {}: {}" (the folder quoted, or the file), "write wav: {}",
// "finalize wav: {}".
[[nodiscard]] std::expected<ReverseAudioClipOutput, std::string> reverse_audio_clip(
    const ReverseAudioClipInput& input, const audio_engine::AudioEngineState& state,
    const ClipAnalysisServices& services);

} // namespace korvanel::audio_commands
