#pragma once
// Internal: a running JACK stream, the StreamHandle of the JACK back end. It
// owns its client, its ports (connected to a device's physical ports) and the
// process adaptor. Its liveness flag is cleared on server shutdown and when
// the device's ports or client go away (JACK's notification thread); its
// buffer size follows the server's. Opened and dropped on one control thread.

#include <jack/jack.h>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <functional>
#include <vector>

#include "daw/audio_device/audio_backend.hpp"
#include "daw/audio_jack/jack_process_adaptor.hpp"
#include "jack_client.hpp"

namespace daw::audio_jack {

class JackStream final : public audio_device::StreamHandle {
public:
    // Registers out_1..out_N for the device's ports, activates and connects.
    [[nodiscard]] static std::expected<std::unique_ptr<JackStream>, audio_api::AudioError> open_output(
        JackClient client, const JackPhysicalDevice& device, audio_device::RenderCallback render);
    // Registers in_1..in_N for the device's ports, activates and connects;
    // errors read "build_input_stream: {}" or, once activating, "play input: {}".
    [[nodiscard]] static std::expected<std::unique_ptr<JackStream>, audio_api::AudioError> open_input(
        JackClient client, const JackPhysicalDevice& device, audio_device::InputCallback input);

    ~JackStream() override;

    std::expected<void, audio_api::AudioError> pause() override;
    std::expected<void, audio_api::AudioError> play() override;
    [[nodiscard]] bool is_active() const noexcept override { return alive_->load(); }
    [[nodiscard]] audio_device::LivenessFlag liveness_token() const override { return alive_; }
    [[nodiscard]] std::uint32_t buffer_frames() const noexcept override { return buffer_frames_.load(); }
    [[nodiscard]] std::string client_name() const { return client_.name(); }

private:
    struct StartFailure {
        bool while_starting; // activating or connecting, not building
        std::string text;
    };

    using Setup = std::function<void(JackStream&)>;
    JackStream(JackClient client, const JackPhysicalDevice& device);
    // Builds the stream, lets `setup` give it its adaptor, and starts it.
    [[nodiscard]] static std::expected<std::unique_ptr<JackStream>, StartFailure> open(JackClient client,
                                                                                      const JackPhysicalDevice& device,
                                                                                      const Setup& setup);
    [[nodiscard]] std::expected<void, StartFailure> start(bool output);
    void set_paused(bool paused) noexcept;
    // Process thread: whether every port's connection is in effect, so the
    // callback's first block is the first one the device hears or gives.
    [[nodiscard]] bool connected_in_this_cycle() noexcept;
    // Process thread: the server's frame time of this cycle's first frame.
    [[nodiscard]] audio_device::CallbackTiming cycle_timing() const noexcept;

    static int process_output(jack_nframes_t frames, void* gate) noexcept;
    static int process_input(jack_nframes_t frames, void* gate) noexcept;
    static int buffer_size_changed(jack_nframes_t frames, void* gate) noexcept;
    static void server_shut_down(void* owner) noexcept;
    static void port_registration(jack_port_id_t port, int registered, void* gate) noexcept;
    static void client_registration(const char* name, int registered, void* gate) noexcept;

    JackClient client_;
    jack_client_t* handle_; // the client's, for JACK's calls on its own threads
    void* gate_;            // the argument of every callback
    std::string device_client_;
    std::vector<std::string> device_port_names_;
    std::vector<jack_port_t*> device_ports_; // looked up once, compared on unregistration
    std::vector<jack_port_t*> own_ports_;
    std::vector<float*> port_buffers_; // filled each cycle, preallocated
    std::optional<JackRenderAdaptor> render_;
    std::optional<JackCaptureAdaptor> capture_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::atomic<std::uint32_t> buffer_frames_{0};
    std::atomic<bool> connections_made_{false};
    std::atomic<bool> connected_{false}; // process thread only
};

} // namespace daw::audio_jack
