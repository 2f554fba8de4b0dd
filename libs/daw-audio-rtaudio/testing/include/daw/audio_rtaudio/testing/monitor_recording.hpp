#pragma once
// Test support: what a PulseAudio sink plays, recorded from its monitor by
// parec (an independent client) as 32-bit float stereo at 48000 Hz into a file
// of the test's folder, for as long as the object lives. A test notes how much
// was recorded before it plays and reads what came after. One test thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "daw/audio_rtaudio/testing/pulse_test_server.hpp"

namespace daw::audio_rtaudio::testing {

inline constexpr std::uint32_t kMonitorRate = 48'000;

class MonitorRecording {
public:
    // Starts parec on `sink`.monitor and returns once its first frames have
    // arrived (an idle sink may hold them back for a while), so everything
    // played from then on is recorded.
    [[nodiscard]] static std::expected<MonitorRecording, std::string> start(
        const PulseTestServer& server, const std::string& sink, const std::filesystem::path& file,
        std::chrono::milliseconds patience = std::chrono::seconds(10));
    MonitorRecording(MonitorRecording&& other) noexcept;
    MonitorRecording& operator=(MonitorRecording&&) = delete;
    ~MonitorRecording();

    // The frames recorded so far.
    [[nodiscard]] std::size_t frames() const;
    // Waits until `count` frames from frame `from` on have been recorded and
    // answers their left and right channels; the reason when they do not
    // come within `patience` or parec has ended.
    [[nodiscard]] std::expected<std::vector<std::vector<float>>, std::string> read(
        std::size_t from, std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(20)) const;

private:
    MonitorRecording(pid_t pid, std::filesystem::path file) : pid_(pid), file_(std::move(file)) {}
    pid_t pid_ = -1;
    std::filesystem::path file_;
};

} // namespace daw::audio_rtaudio::testing
