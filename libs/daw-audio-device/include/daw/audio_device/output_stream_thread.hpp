#pragma once
// The engine's output stream opened, kept and released on one dedicated
// thread, "daw-output-stream". `spawn_output_stream_thread` (any control
// thread) blocks until that thread has opened the stream or failed; the
// returned handle ends it from any thread with one call. Open failures pass
// through unchanged; the thread itself failing gives StreamBuildFailed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <thread>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_device/audio_backend.hpp"

namespace daw::audio_device {

// How long the owner parks between looks at its stop flag; a stop wakes it
// at once, so the slice only bounds a lost wake-up.
inline constexpr std::chrono::milliseconds kOutputStreamParkSlice{200};

struct SpawnedOutputStream;

class OutputStreamThreadHandle {
public:
    OutputStreamThreadHandle(OutputStreamThreadHandle&& other) noexcept;
    OutputStreamThreadHandle& operator=(OutputStreamThreadHandle&& other) noexcept;
    // Same as stop_and_join.
    ~OutputStreamThreadHandle();

    // Sets the stop flag, wakes the owner and joins it: the owner drops the
    // stream (its liveness flag turns false) and the back end. Joins once; a
    // second call only sets the flag again.
    void stop_and_join();

    // The frames the held stream's callback currently receives; 0 once stopped.
    [[nodiscard]] std::uint32_t buffer_frames() const;

    struct Shared; // what the owner thread and the handle share; opaque

private:
    friend std::expected<SpawnedOutputStream, audio_api::AudioError> spawn_output_stream_thread(
        std::shared_ptr<AudioBackend>, std::optional<AudioDeviceId>, DeviceConfig, RenderCallback,
        std::chrono::nanoseconds);
    OutputStreamThreadHandle(std::shared_ptr<Shared> shared, std::thread thread) noexcept;

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

struct SpawnedOutputStream {
    OutputStreamThreadHandle handle;
    DeviceConfig config;    // as opened: the real buffer size
    AudioDeviceId device_id; // the device resolved
    LivenessFlag alive;     // the stream's liveness token, or a fresh true flag when it has none
};

// Starts "daw-output-stream", which calls start_stream of `backend` with the
// selection, the request and `render`, reports once, then parks in slices of
// `park_slice` until stopped. Errors: the open's own AudioError;
// StreamBuildFailed "spawn output stream: {}" when the thread cannot start;
// StreamBuildFailed "output stream owner terminated unexpectedly" when it ends
// without reporting (it is joined first).
[[nodiscard]] std::expected<SpawnedOutputStream, audio_api::AudioError> spawn_output_stream_thread(
    std::shared_ptr<AudioBackend> backend, std::optional<AudioDeviceId> device, DeviceConfig requested,
    RenderCallback render, std::chrono::nanoseconds park_slice = kOutputStreamParkSlice);

} // namespace daw::audio_device
