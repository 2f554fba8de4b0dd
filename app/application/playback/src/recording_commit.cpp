#include "korvanel/playback/recording_commit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace korvanel::playback {

namespace {

// "clip-" and the file name without its directory and every trailing ".wav".
std::string clip_id_for(std::string_view path) {
    std::string_view stem = path.substr(path.find_last_of('/') + 1);
    constexpr std::string_view kWav = ".wav";
    while (stem.ends_with(kWav)) stem.remove_suffix(kWav.size());
    return "clip-" + std::string(stem);
}

std::int64_t rounded_samples(double samples) noexcept {
    const double rounded = std::round(samples);
    if (std::isnan(rounded)) return 0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (rounded >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

} // namespace

std::optional<engine_event::RecordedClipCommit> build_recorded_clip_commit(const RecordedTake& take,
                                                                           const RecordingCommitContext& context,
                                                                           const RecordingPunch& punch) {
    const auto& tempo = context.tempo_map;
    const double rate = context.sample_rate == 0 ? 1.0 : static_cast<double>(context.sample_rate);
    const double take_rate = take.recording.sample_rate == 0 ? 1.0 : static_cast<double>(take.recording.sample_rate);

    const double shifted_start_seconds =
        tempo.beats_to_seconds(take.start_beat) - static_cast<double>(context.latency_shift_samples) / rate;
    double start = std::max(tempo.seconds_to_beats(shifted_start_seconds), 0.0);
    double end = tempo.seconds_to_beats(shifted_start_seconds + static_cast<double>(take.recording.frames) / take_rate);
    if (punch.start_beat) start = std::max(*punch.start_beat, start);
    if (punch.end_beat) end = std::min(*punch.end_beat, end);
    if (!(start < end)) return std::nullopt;

    engine_event::RecordedClipCommit commit;
    commit.track_id = take.track_id;
    commit.applied_shift_samples = context.latency_shift_samples;
    commit.recording = take.recording;
    project::AudioClip& clip = commit.clip;
    clip.id = clip_id_for(take.path);
    clip.start_beat = start;
    clip.length_beats = end - start;
    clip.audio_file = project::AudioFileRef{"app", take.path, std::nullopt};
    clip.source_offset_samples =
        rounded_samples(std::max(0.0, tempo.beats_to_seconds(start) - shifted_start_seconds) * rate);
    clip.fade_in_samples = 0;
    clip.fade_out_samples = 0;
    clip.name = "Recording";
    return commit;
}

} // namespace korvanel::playback
