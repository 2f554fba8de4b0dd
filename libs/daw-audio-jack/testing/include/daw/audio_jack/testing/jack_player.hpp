#pragma once
// Test support: a JACK client whose output ports out_1..out_N (connected to
// given ports, or left for others to connect) play a signal once, from the
// next period in which every port is connected, then silence.
// play() from one test thread; it reports the frame time of the first sample
// played, so a test can place the signal on the server's timeline exactly.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace daw::audio_jack::testing {

class JackPlayer {
public:
    // out_i is connected to destinations[i] where given.
    [[nodiscard]] static std::expected<std::unique_ptr<JackPlayer>, std::string> open(
        const std::string& client_name, std::size_t channels, const std::vector<std::string>& destinations,
        const std::string& server);
    ~JackPlayer();
    JackPlayer(const JackPlayer&) = delete;
    JackPlayer& operator=(const JackPlayer&) = delete;

    // Plays `signal` (one equally long vector per channel) and returns once
    // it has been played whole: the frame time of its first sample, or none
    // when the timeout passes first.
    [[nodiscard]] std::optional<jack_nframes_t> play(std::vector<std::vector<float>> signal,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    [[nodiscard]] std::string name() const { return jack_get_client_name(client_); }

private:
    explicit JackPlayer(jack_client_t* client) : client_(client) {}
    static int process(jack_nframes_t frames, void* self) noexcept;

    jack_client_t* client_;
    std::vector<jack_port_t*> ports_;
    std::vector<std::vector<float>> signal_;
    std::size_t played_ = 0;
    jack_nframes_t first_frame_time_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<bool> done_{false};
};

} // namespace daw::audio_jack::testing
