/*
 * Runs one audio stream as a JACK client whose own ports are connected one to one with a device's
 * physical ports. `open` builds the stream, lets `setup` install the render or capture adaptor,
 * then has `start` register ports, set callbacks, activate and connect, in that order. On each
 * cycle the process callback fetches the port buffers and passes them to the adaptor once the
 * connections are in effect. Notification callbacks share only atomics with the control side: the
 * buffer size and the liveness flag, which nothing here sets back to true.
 */
#include "jack_stream.hpp"

#include <algorithm>

namespace daw::audio_jack {

using audio_api::AudioError;

// `handle_` is read from `client_`, which is declared before it and therefore initialised first.
JackStream::JackStream(JackClient client, const JackPhysicalDevice& device)
    : client_(std::move(client)), handle_(client_.get()), device_client_(device.client),
      device_port_names_(device.ports) {
    // A name that no longer exists gives a null entry, which `port_registration` never matches.
    for (const std::string& name : device_port_names_) device_ports_.push_back(jack_port_by_name(handle_, name.c_str()));
    // Sized once here, so the process callbacks only overwrite elements and never allocate.
    port_buffers_.assign(device_port_names_.size(), nullptr);
    buffer_frames_.store(jack_get_buffer_size(handle_));
    gate_ = client_.callback_gate(this);
    client_.on_server_shutdown(&server_shut_down);
}

JackStream::~JackStream() {
    // Holders of the liveness token share the flag and may outlive the stream, so it is cleared
    // here for them.
    alive_->store(false);
    client_.close(); // deactivates; no callback runs once this returns
}

std::expected<std::unique_ptr<JackStream>, JackStream::StartFailure> JackStream::open(JackClient client,
                                                                                   const JackPhysicalDevice& device,
                                                                                   const Setup& setup) {
    std::unique_ptr<JackStream> stream;
    std::expected<void, StartFailure> started;
    {
        // Held until it is set up, so that the closing after a shutdown does
        // not close it under these calls; released before a failed stream
        // closes it.
        const auto in_use = client.use();
        if (!in_use) return std::unexpected(StartFailure{false, "the JACK server went away"});
        stream.reset(new JackStream(std::move(client), device));
        // The adaptor must be in place before `start`, as the process callback uses it without a
        // test. Which one was set also decides the direction: a render adaptor means output.
        setup(*stream);
        started = stream->start(stream->render_.has_value());
    }
    if (!started) return std::unexpected(std::move(started.error()));
    return stream;
}

std::expected<std::unique_ptr<JackStream>, AudioError> JackStream::open_output(JackClient client,
                                                                              const JackPhysicalDevice& device,
                                                                              audio_device::RenderCallback render) {
    auto stream = open(std::move(client), device, [&](JackStream& s) {
        // One channel per device port, so channel 0 goes to the first port in the device's order.
        s.render_.emplace(static_cast<std::uint16_t>(device.ports.size()), std::move(render));
    });
    if (!stream) return std::unexpected(AudioError::stream_build_failed(std::move(stream.error().text)));
    return std::move(*stream);
}

std::expected<std::unique_ptr<JackStream>, AudioError> JackStream::open_input(JackClient client,
                                                                             const JackPhysicalDevice& device,
                                                                             audio_device::InputCallback input) {
    auto stream = open(std::move(client), device, [&](JackStream& s) {
        s.capture_.emplace(static_cast<std::uint16_t>(device.ports.size()), std::move(input));
    });
    if (!stream) {
        // A failed port registration reads "build_input_stream: cannot register JACK port in_1", a
        // failed activation "play input: cannot activate JACK client ...".
        const std::string step = stream.error().while_starting ? "play input: " : "build_input_stream: ";
        return std::unexpected(AudioError::stream_build_failed(step + stream.error().text));
    }
    return std::move(*stream);
}

// An early return undoes nothing itself: `open` then destroys the stream, which closes the client
// along with whatever was registered. `own_ports_` is complete before activation and not changed
// afterwards, so the process thread reads it without a lock.
std::expected<void, JackStream::StartFailure> JackStream::start(bool output) {
    for (std::size_t i = 0; i < device_port_names_.size(); ++i) {
        // Port names count from 1: index 0 becomes "out_1" or "in_1".
        const std::string name = (output ? "out_" : "in_") + std::to_string(i + 1);
        jack_port_t* port = jack_port_register(handle_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               output ? JackPortIsOutput : JackPortIsInput, 0);
        if (port == nullptr) return std::unexpected(StartFailure{false, "cannot register JACK port " + name});
        own_ports_.push_back(port);
    }
    const bool callbacks_set =
        jack_set_process_callback(handle_, output ? &process_output : &process_input, gate_) == 0 &&
        jack_set_buffer_size_callback(handle_, &buffer_size_changed, gate_) == 0 &&
        jack_set_port_registration_callback(handle_, &port_registration, gate_) == 0 &&
        jack_set_client_registration_callback(handle_, &client_registration, gate_) == 0;
    if (!callbacks_set) return std::unexpected(StartFailure{false, "cannot set the JACK callbacks"});
    // From here on failures carry `while_starting` as true. Connecting has to wait for this call,
    // since JACK connects only ports of an active client.
    if (jack_activate(handle_) != 0) {
        return std::unexpected(StartFailure{true, "cannot activate JACK client " + client_.name()});
    }
    for (std::size_t i = 0; i < own_ports_.size(); ++i) {
        const char* own = jack_port_name(own_ports_[i]);
        const char* device = device_port_names_[i].c_str();
        // JACK takes the source first. Output connects our "out_1" to the device's port, input
        // connects the device's port to our "in_1".
        if (jack_connect(handle_, output ? own : device, output ? device : own) != 0) {
            return std::unexpected(
                StartFailure{true, std::string("cannot connect ") + (output ? own : device) + " to " + (output ? device : own)});
        }
    }
    // Set only after the last connection; the release pairs with the acquire in
    // `connected_in_this_cycle`.
    connections_made_.store(true, std::memory_order_release);
    return {};
}

// Only the adaptor that exists is told. The client stays active and connected, so playing again
// needs no new connections.
void JackStream::set_paused(bool paused) noexcept {
    if (render_) render_->set_paused(paused);
    if (capture_) capture_->set_paused(paused);
}

std::expected<void, AudioError> JackStream::pause() {
    set_paused(true);
    return {};
}

std::expected<void, AudioError> JackStream::play() {
    set_paused(false);
    return {};
}

// Latches: after the first cycle that finds every port connected, later cycles return at the first
// test and no longer query the ports.
bool JackStream::connected_in_this_cycle() noexcept {
    if (connected_.load(std::memory_order_relaxed)) return true;
    if (!connections_made_.load(std::memory_order_acquire)) return false;
    // A connection takes effect with the cycle after it was made.
    for (jack_port_t* port : own_ports_) {
        if (jack_port_connected(port) == 0) return false;
    }
    connected_.store(true, std::memory_order_relaxed);
    return true;
}

audio_device::CallbackTiming JackStream::cycle_timing() const noexcept {
    audio_device::CallbackTiming timing;
    timing.frame_time = jack_last_frame_time(handle_);
    return timing;
}

int JackStream::process_output(jack_nframes_t frames, void* gate) noexcept {
    const JackCallbackGate::Pass pass(gate);
    auto* stream = pass.owner<JackStream>();
    if (stream == nullptr) return 0;
    auto& s = *stream;
    for (std::size_t i = 0; i < s.own_ports_.size(); ++i) {
        // Fetched anew each cycle, because JACK does not promise that a port's buffer stays at the
        // same address.
        s.port_buffers_[i] = static_cast<float*>(jack_port_get_buffer(s.own_ports_[i], frames));
    }
    if (s.connected_in_this_cycle()) {
        s.render_->process(s.port_buffers_, frames, s.cycle_timing());
    } else {
        // Until the connections are in effect the render callback is not called, so none of its
        // audio is used up unheard; the ports still need samples, hence the silence.
        for (float* port : s.port_buffers_) std::fill_n(port, frames, 0.0f);
    }
    return 0;
}

int JackStream::process_input(jack_nframes_t frames, void* gate) noexcept {
    const JackCallbackGate::Pass pass(gate);
    auto* stream = pass.owner<JackStream>();
    if (stream == nullptr) return 0;
    auto& s = *stream;
    // Cycles before the connections are dropped, so the input callback does not receive blocks
    // that hold nothing from the device.
    if (!s.connected_in_this_cycle()) return 0;
    for (std::size_t i = 0; i < s.own_ports_.size(); ++i) {
        s.port_buffers_[i] = static_cast<float*>(jack_port_get_buffer(s.own_ports_[i], frames));
    }
    s.capture_->process(std::span<const float* const>(s.port_buffers_.data(), s.port_buffers_.size()), frames,
                        s.cycle_timing());
    return 0;
}

int JackStream::buffer_size_changed(jack_nframes_t frames, void* gate) noexcept {
    const JackCallbackGate::Pass pass(gate);
    // Only the reported size changes; the adaptor gets the frame count of each cycle as an
    // argument.
    if (auto* s = pass.owner<JackStream>()) s->buffer_frames_.store(frames);
    return 0;
}

void JackStream::server_shut_down(void* owner) noexcept { static_cast<JackStream*>(owner)->alive_->store(false); }

void JackStream::port_registration(jack_port_id_t port, int registered, void* gate) noexcept {
    const JackCallbackGate::Pass pass(gate);
    auto* stream = pass.owner<JackStream>();
    if (stream == nullptr || registered != 0) return;
    auto& s = *stream;
    const jack_port_t* gone = jack_port_by_id(s.handle_, port);
    // The null test matters twice: the id may not resolve, and `device_ports_` may itself hold
    // nulls from names not found at construction. Losing a single port of the device ends the
    // stream's liveness.
    if (gone != nullptr && std::ranges::find(s.device_ports_, gone) != s.device_ports_.end()) {
        s.alive_->store(false);
    }
}

void JackStream::client_registration(const char* name, int registered, void* gate) noexcept {
    const JackCallbackGate::Pass pass(gate);
    auto* s = pass.owner<JackStream>();
    // Compares the text of the names, as `device_client_` is a `std::string`. Only the flag is
    // cleared; closing is left to the stream's owner.
    if (s != nullptr && registered == 0 && s->device_client_ == name) s->alive_->store(false);
}

} // namespace daw::audio_jack
