/*
 * Records a sink's monitor by running parec into a file and measures progress by the size of that
 * file. start() spawns parec and waits for the first frame; read() waits until the wanted range is
 * there, then loads it and splits the channels. The object owns the child process, and its
 * destructor kills and reaps it.
 */
#include "daw/audio_rtaudio/testing/monitor_recording.hpp"

#include <csignal>
#include <fstream>
#include <system_error>
#include <thread>

#include <sys/wait.h>

#include "child_process.hpp"

namespace daw::audio_rtaudio::testing {

namespace {

// Two channels of 4-byte floats make 8 bytes, so one second at 48000 Hz is 384000 bytes.
constexpr std::size_t kFrameBytes = 2 * sizeof(float);

std::size_t frames_in(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A file that does not exist yet counts as empty, and a frame only partly written is left out:
    // 20 bytes are 2 frames.
    return error ? 0 : static_cast<std::size_t>(size) / kFrameBytes;
}

// Whether the child has ended, leaving it to be reaped.
bool has_ended(pid_t child) {
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the child still runs. si_pid then stays 0, which
    // is what tells the two cases apart.
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Waits until `file` holds `frames` frames; false once `patience` has passed
// or parec has ended.
bool wait_for_frames(pid_t parec, const std::filesystem::path& file, std::size_t frames,
                     std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (frames_in(file) < frames) {
        if (std::chrono::steady_clock::now() > give_up || has_ended(parec)) {
            // Counted again, because the last frames may have arrived between the loop's test and
            // the end of parec or of the wait.
            return frames_in(file) >= frames;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

std::expected<MonitorRecording, std::string> MonitorRecording::start(const PulseTestServer& server,
                                                                     const std::string& sink,
                                                                     const std::filesystem::path& file,
                                                                     std::chrono::milliseconds patience) {
    // A short latency, so the data reaches the file as it is recorded.
    auto pid = spawn_into_file({"parec", "--device=" + sink + ".monitor", "--format=float32le",
                                "--rate=" + std::to_string(kMonitorRate), "--channels=2", "--raw",
                                "--latency-msec=10"},
                               server.client_environment(), file);
    if (!pid) return std::unexpected(pid.error());
    // Takes over the pid before waiting, so the error return below also kills and reaps parec
    // through the destructor.
    MonitorRecording recording(*pid, file);
    if (!wait_for_frames(recording.pid_, file, 1, patience)) return std::unexpected("parec recorded nothing from " + sink + ".monitor");
    return recording;
}

MonitorRecording::MonitorRecording(MonitorRecording&& other) noexcept
    : pid_(other.pid_), file_(std::move(other.file_)) {
    // Leaves the moved-from object without a child, so only one destructor ends parec.
    other.pid_ = -1;
}

MonitorRecording::~MonitorRecording() {
    // Also keeps -1 away from kill(), where it would address every process this one may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::size_t MonitorRecording::frames() const { return frames_in(file_); }

std::expected<std::vector<std::vector<float>>, std::string> MonitorRecording::read(
    std::size_t from, std::size_t count, std::chrono::milliseconds patience) const {
    if (!wait_for_frames(pid_, file_, from + count, patience)) {
        return std::unexpected("parec recorded " + std::to_string(frames_in(file_)) + " frames, not " +
                               std::to_string(from + count));
    }
    std::vector<float> interleaved(count * 2);
    std::ifstream in(file_, std::ios::binary);
    // For `from` 1000 and `count` 480, the wait is for 1480 frames, the seek goes to byte 8000 and
    // 3840 bytes are read. A short read sets the stream's fail state and is reported below.
    in.seekg(static_cast<std::streamoff>(from * kFrameBytes));
    in.read(reinterpret_cast<char*>(interleaved.data()), static_cast<std::streamsize>(count * kFrameBytes));
    if (!in) return std::unexpected("cannot read " + file_.string());
    std::vector<std::vector<float>> channels(2, std::vector<float>(count));
    for (std::size_t f = 0; f < count; ++f) {
        channels[0][f] = interleaved[2 * f];
        channels[1][f] = interleaved[2 * f + 1];
    }
    return channels;
}

} // namespace daw::audio_rtaudio::testing
