#pragma once
// How far ahead of the audio engine's position the engine worker sends the
// instrument MIDI and automation of the playback session, so that every block
// reaches the audio thread before its window. The worker runs once per
// period; between two of its cycles the audio thread plays that period (and
// more when the worker wakes late), its position counts whole device buffers,
// and a buffer may be rendering while the worker sends. Pure; any thread.

#include <chrono>
#include <cstdint>

namespace korvanel::playback {

// The engine worker's cycle period.
inline constexpr std::chrono::milliseconds kEngineWorkerPeriod{16};

// Two worker periods (one for the period itself, one for a late wake-up) and
// two device buffers (the one rendering while the worker sends, and the
// rounding of the position to whole buffers), at the running rate and buffer
// size; a rate of 0 counts as 48000.
[[nodiscard]] std::uint64_t dispatch_lead_frames(std::uint32_t sample_rate, std::uint32_t buffer_frames) noexcept;

} // namespace korvanel::playback
