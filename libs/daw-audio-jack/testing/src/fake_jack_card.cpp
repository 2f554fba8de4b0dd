/*
 * Puts a JACK client with physical, terminal ports on the server and fills its capture ports with
 * the time code. open() registers the ports and hands over the callback before it activates, so
 * process() finds capture_ complete. That list then stays fixed while the client runs.
 */
#include "daw/audio_jack/testing/fake_jack_card.hpp"

#include "open_test_client.hpp"

namespace daw::audio_jack::testing {

std::expected<std::unique_ptr<FakeJackCard>, std::string> FakeJackCard::open(const std::string& client_name,
                                                                             std::size_t playback_ports,
                                                                             std::size_t capture_ports,
                                                                             const std::string& server) {
    auto client = open_test_client(client_name, server);
    if (!client) return std::unexpected(client.error());
    // From here the card owns the client, so an error return below closes it through the
    // destructor.
    std::unique_ptr<FakeJackCard> card(new FakeJackCard(*client));
    const auto physical = JackPortIsPhysical | JackPortIsTerminal;
    auto playback = register_audio_ports(*client, "playback_", playback_ports, JackPortIsInput | physical);
    if (!playback) return std::unexpected(playback.error());
    auto capture = register_audio_ports(*client, "capture_", capture_ports, JackPortIsOutput | physical);
    if (!capture) return std::unexpected(capture.error());
    card->capture_ = std::move(*capture);
    jack_set_process_callback(*client, &FakeJackCard::process, card.get());
    if (jack_activate(*client) != 0) return std::unexpected("cannot activate the card");
    return card;
}

FakeJackCard::~FakeJackCard() { close(); }

void FakeJackCard::close() {
    // Null marks a closed card, so the destructor does nothing after an explicit close().
    if (client_ == nullptr) return;
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
}

int FakeJackCard::process(jack_nframes_t frames, void* self) noexcept {
    auto& card = *static_cast<FakeJackCard*>(self);
    const jack_nframes_t start = jack_last_frame_time(card.client_);
    for (std::size_t c = 0; c < card.capture_.size(); ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(card.capture_[c], frames));
        // With start 1048570 and c = 1, f = 6 reaches time 1048576, whose low 20 bits are 0, so
        // the sample is 1048576.
        for (jack_nframes_t f = 0; f < frames; ++f) out[f] = capture_time_code(start + f, c);
    }
    return 0;
}

} // namespace daw::audio_jack::testing
