#pragma once
// Test support: a "loopback card", a JACK client with physical ports like a
// sound card whose outputs are cabled back to its inputs: what reaches
// playback_c leaves capture_c exactly playback latency + capture latency
// frames later. The card states both figures as its ports' latency ranges
// (playback ports: playback latency; capture ports: capture latency), as a
// driver does, so JACK hands them on to the ports connected to it. It counts
// the cycles the server reported as overrun: a client that missed one may
// have lost a period, so a test that needs every sample exact measures
// again. The delay
// lines are made at open; the process callback never allocates. Control
// thread only, except the callbacks.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace daw::audio_jack::testing {

class JackLoopbackCard {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<JackLoopbackCard>, std::string> open(
        const std::string& client_name, std::size_t channels, jack_nframes_t playback_latency,
        jack_nframes_t capture_latency, const std::string& server);
    ~JackLoopbackCard();
    JackLoopbackCard(const JackLoopbackCard&) = delete;
    JackLoopbackCard& operator=(const JackLoopbackCard&) = delete;

    // The real client name (JACK may have renamed it).
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] jack_nframes_t delay() const { return playback_latency_ + capture_latency_; }
    [[nodiscard]] int xruns() const { return xruns_.load(); }
    // Full names of the ports connected to the card's port `port` ("capture_1").
    [[nodiscard]] std::vector<std::string> connections(const std::string& port) const;
    // The latency range JACK reports for any port, by its full name.
    [[nodiscard]] std::expected<jack_latency_range_t, std::string> latency_range(const std::string& port,
                                                                                  jack_latency_callback_mode_t mode) const;

private:
    JackLoopbackCard(jack_client_t* client, jack_nframes_t playback_latency, jack_nframes_t capture_latency);
    static int process(jack_nframes_t frames, void* self) noexcept;
    static void latency(jack_latency_callback_mode_t mode, void* self) noexcept;
    static int xrun(void* self) noexcept;

    jack_client_t* client_;
    std::string name_;
    jack_nframes_t playback_latency_;
    jack_nframes_t capture_latency_;
    std::vector<jack_port_t*> playback_;
    std::vector<jack_port_t*> capture_;
    std::vector<std::vector<float>> lines_; // one delay line per channel
    std::size_t write_ = 0;                 // process thread only
    std::atomic<int> xruns_{0};
};

} // namespace daw::audio_jack::testing
