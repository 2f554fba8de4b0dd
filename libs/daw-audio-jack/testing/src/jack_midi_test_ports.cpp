/*
 * Passes MIDI messages between a test thread and JACK's process callback through two rings. send()
 * fills to_send_, which process() empties into midi_out; process() fills arrived_ from midi_in,
 * which received() empties. Each ring so has one producer and one consumer, which its lock-free
 * use relies on. Slots hold their bytes inline, so the callback allocates nothing for them.
 */
#include "daw/audio_jack/testing/jack_midi_test_ports.hpp"

#include <jack/midiport.h>

#include <algorithm>
#include <thread>

#include "open_test_client.hpp"

namespace daw::audio_jack::testing {

std::expected<std::unique_ptr<JackMidiTestPorts>, std::string> JackMidiTestPorts::open(const std::string& client_name,
                                                                                       const std::string& server) {
    auto client = open_test_client(client_name, server);
    if (!client) return std::unexpected(client.error());
    std::unique_ptr<JackMidiTestPorts> ports(new JackMidiTestPorts(*client));
    ports->out_ = jack_port_register(*client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ports->in_ = jack_port_register(*client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (ports->out_ == nullptr || ports->in_ == nullptr) return std::unexpected("cannot register the MIDI ports");
    // Set only once both ports exist, since process() uses them without a check.
    jack_set_process_callback(*client, &JackMidiTestPorts::process, ports.get());
    if (jack_activate(*client) != 0) return std::unexpected("cannot activate the MIDI ports");
    return ports;
}

JackMidiTestPorts::~JackMidiTestPorts() {
    jack_deactivate(client_);
    jack_client_close(client_);
}

bool JackMidiTestPorts::connect(const std::string& source, const std::string& destination) {
    return jack_connect(client_, source.c_str(), destination.c_str()) == 0;
}

bool JackMidiTestPorts::send(std::span<const std::uint8_t> bytes, jack_nframes_t offset) {
    // The upper limit keeps the copy inside the slot's array and the size within 16 bits.
    if (bytes.empty() || bytes.size() > kMaxMessageBytes) return false;
    Slot slot;
    slot.frame = offset;
    slot.size = static_cast<std::uint16_t>(bytes.size());
    std::ranges::copy(bytes, slot.data.begin());
    return to_send_.try_push(slot);
}

// Empties the ring before looking at the clock, so even a zero timeout returns what is already
// there. The result can hold more than count messages, or fewer after a timeout.
std::vector<JackMidiMessage> JackMidiTestPorts::received(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<JackMidiMessage> out;
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (auto slot = arrived_.try_pop()) {
            out.push_back({slot->frame, std::vector<std::uint8_t>(slot->data.begin(), slot->data.begin() + slot->size)});
        }
        if (out.size() >= count || std::chrono::steady_clock::now() >= give_up) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int JackMidiTestPorts::process(jack_nframes_t frames, void* self) noexcept {
    auto& p = *static_cast<JackMidiTestPorts*>(self);
    const jack_nframes_t start = jack_last_frame_time(p.client_);

    void* out = jack_port_get_buffer(p.out_, frames);
    // JACK wants a MIDI output buffer cleared in every cycle before events are written, even when
    // there is nothing to send.
    jack_midi_clear_buffer(out);
    // Raises a smaller offset to the one before it. In a period of 256 frames, messages queued
    // with offsets 200, 50 and 300 leave at 200, 200 and 255.
    jack_nframes_t last_offset = 0;
    // A connection takes effect with a later cycle; messages wait for it.
    while (jack_port_connected(p.out_) > 0) {
        // Popped only while connected, so messages queued earlier stay in the ring. The first
        // connected period then takes the whole queue.
        auto slot = p.to_send_.try_pop();
        if (!slot) break;
        // Events of one period must be written in time order.
        const jack_nframes_t offset = std::max(last_offset, std::min<jack_nframes_t>(slot->frame, frames - 1));
        jack_midi_event_write(out, offset, slot->data.data(), slot->size);
        last_offset = offset;
    }

    void* in = jack_port_get_buffer(p.in_, frames);
    const jack_nframes_t events = jack_midi_get_event_count(in);
    for (jack_nframes_t i = 0; i < events; ++i) {
        jack_midi_event_t event;
        // An oversized message is dropped whole, not cut short, and so never counts towards
        // received().
        if (jack_midi_event_get(&event, in, i) != 0 || event.size > kMaxMessageBytes) continue;
        Slot slot;
        // event.time counts from the start of the period: with start 10000, an event at 37 is
        // stored as 10037.
        slot.frame = start + event.time;
        slot.size = static_cast<std::uint16_t>(event.size);
        // The event's bytes lie in JACK's port buffer, which is valid only during this cycle, so
        // they are copied out.
        std::copy_n(event.buffer, event.size, slot.data.begin());
        (void)p.arrived_.try_push(slot);
    }
    return 0;
}

} // namespace daw::audio_jack::testing
