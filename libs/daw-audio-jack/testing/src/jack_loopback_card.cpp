/*
 * Runs a JACK client that feeds each playback port into a circular delay line and reads its
 * capture port from the same line, delay() frames behind. open() sizes the lines and sets the
 * callbacks before activation, so process() has nothing to allocate. All channels share one write
 * position, which only process() moves. The latency callback publishes the two parts of the delay,
 * and the xrun callback counts overruns for the test thread.
 */
#include "daw/audio_jack/testing/jack_loopback_card.hpp"

#include "open_test_client.hpp"

namespace daw::audio_jack::testing {

namespace {
// The longest period JACK runs.
constexpr std::size_t kMaxPeriod = 8192;
} // namespace

JackLoopbackCard::JackLoopbackCard(jack_client_t* client, jack_nframes_t playback_latency,
                                   jack_nframes_t capture_latency)
    : client_(client),
      name_(jack_get_client_name(client)),
      playback_latency_(playback_latency),
      capture_latency_(capture_latency) {}

std::expected<std::unique_ptr<JackLoopbackCard>, std::string> JackLoopbackCard::open(
    const std::string& client_name, std::size_t channels, jack_nframes_t playback_latency,
    jack_nframes_t capture_latency, const std::string& server) {
    auto client = open_test_client(client_name, server);
    if (!client) return std::unexpected(client.error());
    std::unique_ptr<JackLoopbackCard> card(new JackLoopbackCard(*client, playback_latency, capture_latency));
    const auto physical = JackPortIsPhysical | JackPortIsTerminal;
    auto playback = register_audio_ports(*client, "playback_", channels, JackPortIsInput | physical);
    if (!playback) return std::unexpected(playback.error());
    auto capture = register_audio_ports(*client, "capture_", channels, JackPortIsOutput | physical);
    if (!capture) return std::unexpected(capture.error());
    card->playback_ = std::move(*playback);
    card->capture_ = std::move(*capture);
    // A period touches delay + frames consecutive positions, from the oldest sample read to the
    // newest written. This length holds them for any period up to kMaxPeriod without overlap. The
    // zeros make the first delay() frames out silent.
    card->lines_.assign(channels, std::vector<float>(card->delay() + kMaxPeriod, 0.0f));
    // The callbacks get the card's heap address, which stays the same when the unique_ptr is
    // returned. They are set before activation, once the port lists and lines are filled.
    if (jack_set_process_callback(*client, &JackLoopbackCard::process, card.get()) != 0 ||
        jack_set_latency_callback(*client, &JackLoopbackCard::latency, card.get()) != 0 ||
        jack_set_xrun_callback(*client, &JackLoopbackCard::xrun, card.get()) != 0) {
        return std::unexpected("cannot set the card's callbacks");
    }
    if (jack_activate(*client) != 0) return std::unexpected("cannot activate the card");
    return card;
}

// Deactivating first ends the process callbacks before the lines they use are destroyed.
JackLoopbackCard::~JackLoopbackCard() {
    jack_deactivate(client_);
    jack_client_close(client_);
}

std::vector<std::string> JackLoopbackCard::connections(const std::string& port) const {
    std::vector<std::string> names;
    // JACK looks ports up by full name, so the short name gets the client's real name in front. An
    // unknown port gives an empty list, as does one without connections.
    jack_port_t* own = jack_port_by_name(client_, (name_ + ":" + port).c_str());
    if (own == nullptr) return names;
    const char** connected = jack_port_get_all_connections(client_, own);
    if (connected == nullptr) return names;
    for (const char** name = connected; *name != nullptr; ++name) names.emplace_back(*name);
    // The array belongs to the caller and is released with jack_free, after the names have been
    // copied.
    jack_free(static_cast<void*>(connected));
    return names;
}

std::expected<jack_latency_range_t, std::string> JackLoopbackCard::latency_range(
    const std::string& port, jack_latency_callback_mode_t mode) const {
    jack_port_t* found = jack_port_by_name(client_, port.c_str());
    if (found == nullptr) return std::unexpected("no JACK port " + port);
    jack_latency_range_t range{};
    jack_port_get_latency_range(found, mode, &range);
    return range;
}

int JackLoopbackCard::process(jack_nframes_t frames, void* self) noexcept {
    auto& card = *static_cast<JackLoopbackCard*>(self);
    // A longer period would overwrite samples not yet read, and without channels there is no
    // front() line to take the size from below.
    if (frames > kMaxPeriod || card.lines_.empty()) return 0;
    const std::size_t delay = card.delay();
    for (std::size_t c = 0; c < card.lines_.size(); ++c) {
        std::vector<float>& line = card.lines_[c];
        const std::size_t size = line.size();
        const auto* in = static_cast<const float*>(jack_port_get_buffer(card.playback_[c], frames));
        auto* out = static_cast<float*>(jack_port_get_buffer(card.capture_[c], frames));
        // Written first, so a delay shorter than the period reads this period's frames.
        for (jack_nframes_t f = 0; f < frames; ++f) line[(card.write_ + f) % size] = in[f];
        // Adding size before subtracting keeps the unsigned index from wrapping below zero. With
        // delay 100 and size 8292, at write_ 0, frame 0 reads index 8192, still silence, and frame
        // 100 reads index 0, this period's first input.
        for (jack_nframes_t f = 0; f < frames; ++f) out[f] = line[(card.write_ + f + size - delay) % size];
    }
    // Moved once, after the loop, because every channel must use the same position within a
    // period.
    card.write_ = (card.write_ + frames) % card.lines_.front().size();
    return 0;
}

// The count runs from open and is never reset, so a test compares xruns() before and after its
// measurement.
int JackLoopbackCard::xrun(void* self) noexcept {
    static_cast<JackLoopbackCard*>(self)->xruns_.fetch_add(1);
    return 0;
}

// Minimum and maximum are equal because the delay is fixed. Each mode sets only the ports on its
// own side.
void JackLoopbackCard::latency(jack_latency_callback_mode_t mode, void* self) noexcept {
    auto& card = *static_cast<JackLoopbackCard*>(self);
    if (mode == JackPlaybackLatency) {
        jack_latency_range_t range{card.playback_latency_, card.playback_latency_};
        for (jack_port_t* port : card.playback_) jack_port_set_latency_range(port, JackPlaybackLatency, &range);
    } else {
        jack_latency_range_t range{card.capture_latency_, card.capture_latency_};
        for (jack_port_t* port : card.capture_) jack_port_set_latency_range(port, JackCaptureLatency, &range);
    }
}

} // namespace daw::audio_jack::testing
