/*
 * Plays a multi-channel float signal into JACK ports and reports the frame time of the cycle it
 * began in. open() connects the client and its ports, play() hands a signal to the process
 * callback and polls until it is finished, and process() copies it out one cycle at a time. The
 * two threads share plain members guarded by two flags: armed_ publishes the signal to the
 * callback, done_ publishes the result back. One play() must therefore end before the next begins.
 */
#include "daw/audio_jack/testing/jack_player.hpp"

#include <algorithm>
#include <thread>

#include "open_test_client.hpp"

namespace daw::audio_jack::testing {

std::expected<std::unique_ptr<JackPlayer>, std::string> JackPlayer::open(const std::string& client_name,
                                                                         std::size_t channels,
                                                                         const std::vector<std::string>& destinations,
                                                                         const std::string& server) {
    auto client = open_test_client(client_name, server);
    if (!client) return std::unexpected(client.error());
    // The player owns the client from here on, so every error return below closes it through the
    // destructor.
    std::unique_ptr<JackPlayer> player(new JackPlayer(*client));
    auto ports = register_audio_ports(*client, "out_", channels, JackPortIsOutput);
    if (!ports) return std::unexpected(ports.error());
    player->ports_ = std::move(*ports);
    // JACK takes a process callback only before activation, and connections only after it.
    jack_set_process_callback(*client, &JackPlayer::process, player.get());
    if (jack_activate(*client) != 0) return std::unexpected("cannot activate the player");
    for (std::size_t i = 0; i < std::min(channels, destinations.size()); ++i) {
        if (jack_connect(*client, jack_port_name(player->ports_[i]), destinations[i].c_str()) != 0) {
            return std::unexpected("cannot connect the player to " + destinations[i]);
        }
    }
    return player;
}

JackPlayer::~JackPlayer() {
    jack_deactivate(client_);
    jack_client_close(client_);
}

std::optional<jack_nframes_t> JackPlayer::play(std::vector<std::vector<float>> signal, std::chrono::milliseconds timeout) {
    signal.resize(ports_.size());
    signal_ = std::move(signal);
    played_ = 0;
    done_.store(false);
    // This must stay the last store: its release makes the signal and the reset position visible
    // to the callback's acquire load.
    armed_.store(true, std::memory_order_release);
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!done_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    armed_.store(false);
    if (!done_.load(std::memory_order_acquire)) return std::nullopt;
    return first_frame_time_;
}

int JackPlayer::process(jack_nframes_t frames, void* self) noexcept {
    auto& p = *static_cast<JackPlayer*>(self);
    const bool playing =
        p.armed_.load(std::memory_order_acquire) && !p.done_.load(std::memory_order_relaxed) && all_connected(p.ports_);
    const std::size_t length = playing && !p.signal_.empty() ? p.signal_[0].size() : 0;
    if (playing && p.played_ == 0) p.first_frame_time_ = jack_last_frame_time(p.client_);
    // With 600 frames to play and cycles of 256, n is 256, 256, then 88, and the last cycle is
    // padded with 168 zeros.
    const std::size_t n = playing ? std::min<std::size_t>(frames, length - p.played_) : 0;
    for (std::size_t c = 0; c < p.ports_.size(); ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(p.ports_[c], frames));
        if (n > 0) std::copy_n(p.signal_[c].begin() + std::ptrdiff_t(p.played_), n, out);
        std::fill(out + n, out + frames, 0.0f);
    }
    if (playing) {
        p.played_ += n;
        if (p.played_ == length) p.done_.store(true, std::memory_order_release);
    }
    return 0;
}

} // namespace daw::audio_jack::testing
