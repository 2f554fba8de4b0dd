#pragma once
// The clip a written audio take becomes: its start moved earlier by the
// recording latency shift, trimmed to the punch range, skipping the head of
// the file recorded before the compensated start, before beat 0 or before the
// punch-in, with the session's commit context: the audio recording module's
// placement. Plain function on the engine worker; a take wholly outside the
// punch range, or without length after compensation, gives no clip.

#include "korvanel/playback/playback_session_state.hpp"

#include "korvanel/engine_event/recording_payloads.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korvanel::playback {

struct RecordedTake {
    std::string track_id;
    // Relative to the application audio folder ("recordings/<file>").
    std::string path;
    double start_beat = 0.0; // the transport position when capture began
    engine_event::RecordedTakeMeta recording;
    // The timeline sample of the take's first frame when the engine placed it;
    // it then holds over `start_beat`.
    std::optional<std::int64_t> captured_at_sample;
};

struct RecordingPunch {
    std::optional<double> start_beat;
    std::optional<double> end_beat;
};

[[nodiscard]] std::optional<engine_event::RecordedClipCommit> build_recorded_clip_commit(
    const RecordedTake& take, const RecordingCommitContext& context, const RecordingPunch& punch);

} // namespace korvanel::playback
