#pragma once
// The clip a written take becomes: its start moved earlier by the recording
// latency shift, trimmed to the punch range, skipping the head of the file
// recorded before the compensated start, before beat 0 or before the punch
// start. The take begins at its start beats, or at `captured_at_sample` (a
// timeline sample at the engine rate) when the engine placed its first frame.
// Pure; engine worker thread. No clip when nothing of the take remains.

#include "korvanel/audio_recording/recorded_take.hpp"

#include "korvanel/engine_event/recording_payloads.hpp"

#include "daw/transport/tempo_map.hpp"

#include <cstdint>
#include <optional>

namespace korvanel::audio_recording {

[[nodiscard]] std::optional<engine_event::RecordedClipCommit> build_recorded_clip_commit(
    const RecordedTakeFile& take, std::int64_t shift_samples, const daw::transport::TempoMap& tempo_map,
    std::uint32_t engine_sample_rate, const PunchRange& punch,
    std::optional<std::int64_t> captured_at_sample = std::nullopt);

} // namespace korvanel::audio_recording
