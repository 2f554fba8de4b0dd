#pragma once
// Test support: a JACK client whose input ports in_1..in_N are connected to
// given ports, recording a number of frames from the next period in which
// every connection is in effect, together with each period's frame time
// (jack_last_frame_time), so a test can place every recorded sample on the
// server's timeline exactly. record() from one
// test thread; the process callback copies into buffers made beforehand.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace daw::audio_jack::testing {

struct JackPeriod {
    jack_nframes_t frame_time = 0; // of the period's first frame
    jack_nframes_t frames = 0;
};

struct JackRecording {
    std::vector<std::vector<float>> channels; // one per source port, all equally long
    std::vector<JackPeriod> periods;          // in order; the first sample is the first frame of periods[0]
    // Cycles the server reported as overrun while recording: a client that
    // missed its deadline may have left silence or a stale block in them, so a
    // test that needs every sample exact measures again.
    int xruns = 0;
};

class JackRecorder {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<JackRecorder>, std::string> open(
        const std::string& client_name, const std::vector<std::string>& sources, const std::string& server);
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    // Records `frames` frames as described above; none when the
    // timeout passes first. Same as arm, then wait.
    [[nodiscard]] std::optional<JackRecording> record(std::size_t frames,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Starts recording `frames` frames and returns at once.
    void arm(std::size_t frames);
    // Waits for the armed recording; none when the timeout passes first (the
    // recorder is then of no further use).
    [[nodiscard]] std::optional<JackRecording> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    [[nodiscard]] std::string name() const { return jack_get_client_name(client_); }

private:
    explicit JackRecorder(jack_client_t* client) : client_(client) {}
    static int process(jack_nframes_t frames, void* self) noexcept;
    static int xrun(void* self) noexcept;

    jack_client_t* client_;
    std::vector<jack_port_t*> ports_;
    JackRecording recording_;
    std::size_t wanted_ = 0;
    std::size_t recorded_ = 0;
    std::size_t periods_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> xruns_{0};
};

} // namespace daw::audio_jack::testing
