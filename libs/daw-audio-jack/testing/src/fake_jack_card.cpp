#include "daw/audio_jack/testing/fake_jack_card.hpp"

#include "open_test_client.hpp"

namespace daw::audio_jack::testing {

std::expected<std::unique_ptr<FakeJackCard>, std::string> FakeJackCard::open(const std::string& client_name,
                                                                             std::size_t playback_ports,
                                                                             std::size_t capture_ports,
                                                                             const std::string& server) {
    auto client = open_test_client(client_name, server);
    if (!client) return std::unexpected(client.error());
    std::unique_ptr<FakeJackCard> card(new FakeJackCard(*client));
    const auto physical = JackPortIsPhysical | JackPortIsTerminal;
    for (std::size_t i = 0; i < playback_ports; ++i) {
        const std::string name = "playback_" + std::to_string(i + 1);
        if (jack_port_register(*client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | physical, 0) == nullptr) {
            return std::unexpected("cannot register " + name);
        }
    }
    for (std::size_t i = 0; i < capture_ports; ++i) {
        const std::string name = "capture_" + std::to_string(i + 1);
        jack_port_t* port = jack_port_register(*client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | physical, 0);
        if (port == nullptr) return std::unexpected("cannot register " + name);
        card->capture_.push_back(port);
    }
    jack_set_process_callback(*client, &FakeJackCard::process, card.get());
    if (jack_activate(*client) != 0) return std::unexpected("cannot activate the card");
    return card;
}

FakeJackCard::~FakeJackCard() { close(); }

void FakeJackCard::close() {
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
        for (jack_nframes_t f = 0; f < frames; ++f) out[f] = capture_time_code(start + f, c);
    }
    return 0;
}

} // namespace daw::audio_jack::testing
