#pragma once
// Test support: a JACK client on the test server named by
// KORVANEL_TEST_JACK_SERVER (never starting a server of its own), whose
// process callback runs the test's render function on JACK's audio thread for
// a number of periods. Unavailable (with the reason) when the variable is
// unset or the server cannot be reached, so callers can skip.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace daw::audio_jack::testing {

class JackTestClient {
public:
    // `render(frames, left, right)` writes one period into the two output ports.
    using RenderFunction = void (*)(void* context, jack_nframes_t frames, float* left, float* right);

    [[nodiscard]] static std::expected<std::unique_ptr<JackTestClient>, std::string> open(const char* client_name) {
        const char* server = std::getenv("KORVANEL_TEST_JACK_SERVER");
        if (server == nullptr || *server == '\0') return std::unexpected("KORVANEL_TEST_JACK_SERVER is not set");
        jack_status_t status{};
        jack_client_t* client = jack_client_open(
            client_name, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, server);
        if (client == nullptr) return std::unexpected(std::string("JACK server ") + server + " cannot be reached");
        return std::unique_ptr<JackTestClient>(new JackTestClient(client));
    }

    ~JackTestClient() {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    [[nodiscard]] jack_nframes_t buffer_size() const { return jack_get_buffer_size(client_); }
    [[nodiscard]] jack_nframes_t sample_rate() const { return jack_get_sample_rate(client_); }

    // Activates the client, lets `render` run for `periods` process callbacks
    // (or until the timeout) and deactivates it. Returns the periods rendered.
    int run(RenderFunction render, void* context, int periods, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        render_ = render;
        context_ = context;
        wanted_ = periods;
        rendered_.store(0);
        if (jack_activate(client_) != 0) return 0;
        const auto give_up = std::chrono::steady_clock::now() + timeout;
        while (rendered_.load() < periods && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        jack_deactivate(client_);
        return rendered_.load();
    }

private:
    explicit JackTestClient(jack_client_t* client) : client_(client) {
        left_ = jack_port_register(client_, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        right_ = jack_port_register(client_, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &JackTestClient::process, this);
    }

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackTestClient*>(arg);
        if (self->rendered_.load(std::memory_order_relaxed) >= self->wanted_) return 0;
        auto* left = static_cast<float*>(jack_port_get_buffer(self->left_, frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(self->right_, frames));
        self->render_(self->context_, frames, left, right);
        self->rendered_.fetch_add(1, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
    RenderFunction render_ = nullptr;
    void* context_ = nullptr;
    int wanted_ = 0;
    std::atomic<int> rendered_{0};
};

} // namespace daw::audio_jack::testing
