#pragma once
// Test support: a JACK client with one MIDI output port ("midi_out") that
// sends the messages a test queues, and one MIDI input port ("midi_in") that
// records what arrives, each with its frame time. Queues between the test
// thread and the process callback are preallocated lock-free rings; a
// message holds at most kMaxMessageBytes. send/received from one test thread.

#include <jack/jack.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "daw/core/spsc_ring.hpp"

namespace daw::audio_jack::testing {

struct JackMidiMessage {
    jack_nframes_t frame_time = 0; // when it was sent or arrived
    std::vector<std::uint8_t> bytes;
};

class JackMidiTestPorts {
public:
    static constexpr std::size_t kMaxMessageBytes = 512;

    [[nodiscard]] static std::expected<std::unique_ptr<JackMidiTestPorts>, std::string> open(
        const std::string& client_name, const std::string& server);
    ~JackMidiTestPorts();
    JackMidiTestPorts(const JackMidiTestPorts&) = delete;
    JackMidiTestPorts& operator=(const JackMidiTestPorts&) = delete;

    // Full port names, for connecting the code under test to them.
    [[nodiscard]] std::string output_port() const { return jack_port_name(out_); }
    [[nodiscard]] std::string input_port() const { return jack_port_name(in_); }
    // Connects two ports by their full names (this client needs to own neither).
    [[nodiscard]] bool connect(const std::string& source, const std::string& destination);

    // Queues `bytes` to leave midi_out `offset` frames into the next period in
    // which midi_out is connected (clamped into the period). False when too
    // long or the queue is full.
    [[nodiscard]] bool send(std::span<const std::uint8_t> bytes, jack_nframes_t offset = 0);
    // Waits until at least `count` messages have arrived on midi_in (or the
    // timeout passed) and returns every message received since the last call.
    [[nodiscard]] std::vector<JackMidiMessage> received(std::size_t count,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct Slot {
        jack_nframes_t frame = 0; // offset when queued, frame time when received
        std::uint16_t size = 0;
        std::array<std::uint8_t, kMaxMessageBytes> data{};
    };

    explicit JackMidiTestPorts(jack_client_t* client) : client_(client) {}
    static int process(jack_nframes_t frames, void* self) noexcept;

    jack_client_t* client_;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    core::SpscRing<Slot> to_send_{256};
    core::SpscRing<Slot> arrived_{1024};
};

} // namespace daw::audio_jack::testing
