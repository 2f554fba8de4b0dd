/*
 * Turns a finished take into the clip commit for the engine by repacking its fields for the
 * audio_recording builder.
 */
#include "korvanel/playback/recording_commit.hpp"

#include "korvanel/audio_recording/recorded_clip_commit.hpp"

namespace korvanel::playback {

std::optional<engine_event::RecordedClipCommit> build_recorded_clip_commit(const RecordedTake& take,
                                                                           const RecordingCommitContext& context,
                                                                           const RecordingPunch& punch) {
    // Only the relative path is filled in, and the take's position is given in beats, with
    // start_sample left at 0. The rate here is the one the take was recorded at.
    const audio_recording::RecordedTakeFile file{.track_id = take.track_id,
                                                 .path = {},
                                                 .relative_path = take.path,
                                                 .frames = take.recording.frames,
                                                 .start_beats = take.start_beat,
                                                 .start_sample = 0,
                                                 .sample_rate = take.recording.sample_rate,
                                                 .channel_count = take.recording.channel_count,
                                                 .truncated = take.recording.truncated};
    // This rate comes from the context and can differ from the file's own, so the two must not be
    // swapped. An empty result is passed on to the caller.
    return audio_recording::build_recorded_clip_commit(file, context.latency_shift_samples, context.tempo_map,
                                                       context.sample_rate, {punch.start_beat, punch.end_beat},
                                                       take.captured_at_sample);
}

} // namespace korvanel::playback
