#pragma once
// Test support: a "fake card", a JACK client whose ports carry
// JackPortIsPhysical and so list as a device: playback ports playback_1..N
// (taking signal in) and capture ports capture_1..M (giving it out). All ports
// are registered before the client activates, so they appear at once, as a
// card's would. Each capture port carries a time code: the sample of frame
// time t on capture port c reads capture_time_code(t, c). Closing the card
// (or dropping it) makes it leave. Control thread only.

#include <jack/jack.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace daw::audio_jack::testing {

class FakeJackCard {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<FakeJackCard>, std::string> open(
        const std::string& client_name, std::size_t playback_ports, std::size_t capture_ports, const std::string& server);
    ~FakeJackCard();
    FakeJackCard(const FakeJackCard&) = delete;
    FakeJackCard& operator=(const FakeJackCard&) = delete;

    // The real client name (JACK may have renamed it).
    [[nodiscard]] const std::string& name() const { return name_; }
    // The card leaves: its client closes. Idempotent.
    void close();

    // (t mod 2^20) + c x 2^20, exact in a float for up to 16 capture ports.
    [[nodiscard]] static float capture_time_code(jack_nframes_t frame_time, std::size_t channel) {
        return float((frame_time & 0xFFFFFu) | (std::uint32_t(channel) << 20));
    }

private:
    explicit FakeJackCard(jack_client_t* client) : client_(client), name_(jack_get_client_name(client)) {}
    static int process(jack_nframes_t frames, void* self) noexcept;

    jack_client_t* client_;
    std::string name_;
    std::vector<jack_port_t*> capture_;
};

} // namespace daw::audio_jack::testing
