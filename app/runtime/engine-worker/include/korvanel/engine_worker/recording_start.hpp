#pragma once
// Recording start on the engine worker: record mode on, the transport started
// (moved back by the pre-roll) unless it plays, the punch range decided and
// stored, and one capture worker per record-armed audio track, fed either by
// a device input ring or by a capture tap on the track's own signal, with
// each track's recording latency profile. Every per-track problem is one
// standard-error line and the track is skipped; what was taken for it is
// given back. Engine worker thread only.

#include "korvanel/engine_worker/command_dispatch.hpp"
#include "korvanel/engine_worker/engine_command.hpp"

#include <cstddef>
#include <cstdint>

namespace korvanel::engine_worker {

// The next power of two at or above 2 x floor(rate / 5) samples; 1 below 5 Hz.
[[nodiscard]] std::size_t capture_tap_ring_capacity(std::uint32_t sample_rate) noexcept;

void start_recording(const Command::RecordingStart& command, DispatchContext& context);

} // namespace korvanel::engine_worker
