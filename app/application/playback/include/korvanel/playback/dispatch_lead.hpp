#pragma once
// How far ahead of the audio engine's position the engine worker sends the
// instrument MIDI and automation of the playback session, so that every block
// reaches the audio thread before its window. The worker runs once per
// period; between two of its cycles the audio thread plays that period, and
// more when the worker wakes late, which on a loaded machine can be several
// periods; the position counts whole device buffers, and a buffer may be
// rendering while the worker sends. Pure; any thread.

#include <chrono>
#include <cstdint>

namespace korvanel::playback {

// The engine worker's cycle period.
inline constexpr std::chrono::milliseconds kEngineWorkerPeriod{16};

// Worker periods: one for the period itself, the others for a late wake-up.
inline constexpr std::uint64_t kDispatchLeadPeriods = 6;

// kDispatchLeadPeriods worker periods (about 100 ms) and two device buffers
// (the one rendering while the worker sends, and the rounding of the position
// to whole buffers), at the running rate and buffer size; a rate of 0 counts
// as 48000. Edits reach notes this far ahead of the playhead only on the next pass.
[[nodiscard]] std::uint64_t dispatch_lead_frames(std::uint32_t sample_rate, std::uint32_t buffer_frames) noexcept;

} // namespace korvanel::playback
