/*
 * Turns a finished take file into the commit that places it on its track as a clip. Positions are
 * worked out in seconds, where the two sample rates and the tempo map meet, then turned into
 * beats. The latency shift moves the audio earlier; beat 0 and the punch range then trim the clip
 * without touching the file.
 */
#include "korvanel/audio_recording/recorded_clip_commit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace korvanel::audio_recording {

namespace {

// "clip-" and the file name without its folder and every trailing ".wav".
std::string clip_id_for(std::string_view path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken.
    std::string_view stem = path.substr(path.find_last_of('/') + 1);
    constexpr std::string_view kWav = ".wav";
    while (stem.ends_with(kWav)) stem.remove_suffix(kWav.size());
    return "clip-" + std::string(stem);
}

std::int64_t rounded_samples(double samples) noexcept {
    if (std::isnan(samples)) return 0;
    const double rounded = std::round(samples);
    // 2^63 is exact as a double, the int64 maximum is not; casting a value this large would be
    // undefined.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (rounded >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

} // namespace

std::optional<engine_event::RecordedClipCommit> build_recorded_clip_commit(const RecordedTakeFile& take,
                                                                           std::int64_t shift_samples,
                                                                           const daw::transport::TempoMap& tempo_map,
                                                                           std::uint32_t engine_sample_rate,
                                                                           const PunchRange& punch,
                                                                           std::optional<std::int64_t> captured_at_sample) {
    const double rate = engine_sample_rate == 0 ? 1.0 : static_cast<double>(engine_sample_rate);
    const double take_rate = take.sample_rate == 0 ? 1.0 : static_cast<double>(take.sample_rate);
    const double start_seconds = captured_at_sample ? static_cast<double>(*captured_at_sample) / rate
                                                    : tempo_map.beats_to_seconds(take.start_beats);
    const double shifted_start_seconds = start_seconds - static_cast<double>(shift_samples) / rate;
    // A shift reaching before beat 0 is clamped here, and the part cut off goes into the source
    // offset.
    double start = std::max(tempo_map.seconds_to_beats(shifted_start_seconds), 0.0);
    double end = tempo_map.seconds_to_beats(shifted_start_seconds + static_cast<double>(take.frames) / take_rate);
    if (punch.punch_in) start = std::max(*punch.punch_in, start);
    if (punch.punch_out) end = std::min(*punch.punch_out, end);
    // The negated test also catches NaN bounds, besides a take wholly outside the punch range.
    if (!(start < end)) return std::nullopt;

    engine_event::RecordedClipCommit commit;
    commit.track_id = take.track_id;
    commit.applied_shift_samples = shift_samples;
    commit.recording = {take.sample_rate, take.channel_count, take.frames, take.truncated};
    project::AudioClip& clip = commit.clip;
    clip.id = clip_id_for(take.relative_path);
    clip.start_beat = start;
    clip.length_beats = end - start;
    clip.audio_file = project::AudioFileRef{"app", take.relative_path, std::nullopt};
    // With both rates 48000, a capture at sample 48000 and a shift of 480 start at 0.99 s; a
    // punch-in at 1.5 s skips 0.51 s, so the offset is 24480.
    clip.source_offset_samples =
        rounded_samples(std::max(0.0, tempo_map.beats_to_seconds(start) - shifted_start_seconds) * rate);
    clip.gain_db = 0.0F;
    clip.fade_in_samples = 0;
    clip.fade_out_samples = 0;
    clip.name = "Recording";
    return commit;
}

} // namespace korvanel::audio_recording
