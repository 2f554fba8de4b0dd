#pragma once
// The bodies of "audio_list_devices", "audio_list_input_devices",
// "audio_engine_status", "audio_clock_state", "audio_position_samples" and
// "audio_engine_epoch". Each scan lists both directions through the cache;
// "force" set (absent or null: not set) scans again. The status and clock
// readings never fail: what cannot be read gives the values of a stopped
// engine. Any command thread; the listings may block on the device scan.

#include <cstdint>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/audio_engine/audio_device_list_cache.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/audio_engine_status.hpp"

namespace korvanel::audio_commands {

using audio_engine::AudioClockState;
using audio_engine::AudioDeviceListCache;
using audio_engine::AudioEngineState;
using audio_engine::AudioEngineStatus;
using audio_engine::AudioInputDeviceDto;
using audio_engine::AudioOutputDeviceDto;

[[nodiscard]] std::expected<std::vector<AudioOutputDeviceDto>, std::string> audio_list_devices(
    AudioDeviceListCache& cache, std::optional<bool> force);
[[nodiscard]] std::expected<std::vector<AudioInputDeviceDto>, std::string> audio_list_input_devices(
    AudioDeviceListCache& cache, std::optional<bool> force);

// "inputRouteState" follows the stored routing also while no engine runs;
// the device id is reported only while the output route is active.
[[nodiscard]] AudioEngineStatus audio_engine_status(const AudioEngineState& state);
[[nodiscard]] AudioClockState audio_clock_state(const AudioEngineState& state);
// Waits, at most `limit`, while the audio thread's clock still says playing:
// a stop the worker has sent is taken by the audio thread at its next cycle.
// Whether the clock has left playing (true without an engine).
bool wait_while_audio_clock_plays(const AudioEngineState& state, std::chrono::milliseconds limit);
[[nodiscard]] std::uint64_t audio_position_samples(const AudioEngineState& state);
[[nodiscard]] std::uint64_t audio_engine_epoch(const AudioEngineState& state);

} // namespace korvanel::audio_commands
