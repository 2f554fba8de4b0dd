// The system MIDI layer against real JACK MIDI ports: the test client's input
// records what the output worker sends, and its output sends what the input
// connection must deliver. Broadcasts reach every port of a server, so the
// tests that broadcast run on a server of their own.

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_jack/testing/jack_midi_test_ports.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/audio_jack/testing/private_jack_server.hpp"
#include "daw/midi_system/midi_input_hand_off.hpp"
#include "daw/midi_system/midi_input_handle.hpp"
#include "daw/midi_system/midi_out_worker.hpp"
#include "daw/midi_system/midi_port_list.hpp"
#include "daw/midi_system/rtmidi_port_layer.hpp"
#include "daw/midi_system/system_midi_sink.hpp"
#include "received_midi.hpp"

namespace {

using namespace std::chrono_literals;
using daw::audio_jack::testing::JackMidiMessage;
using daw::audio_jack::testing::JackMidiTestPorts;
using daw::audio_jack::testing::unique_client_name;
using daw::midi::ChannelVoice;
using daw::midi::MidiMessage;
using daw::midi_system::make_rtmidi_port_layer;
using daw::midi_system::MidiInputHandOff;
using daw::midi_system::MidiOutWorker;
using daw::midi_system::MidiPortLayer;
using daw::midi_system::MidiSystemApi;
using daw::midi_system::SystemMidiSink;
using daw::scheduler::MidiCommand;
using Bytes = std::vector<std::uint8_t>;
using Received = daw::midi_system::testing::ReceivedMidi;

// Drops the frame times, which vary from run to run, so that messages can be compared with literal
// bytes.
std::vector<Bytes> bytes_of(const std::vector<JackMidiMessage>& messages) {
    std::vector<Bytes> out;
    for (const auto& m : messages) out.push_back(m.bytes);
    return out;
}

// RtMidi has no server option: it reaches the server libjack names as default.
std::shared_ptr<MidiPortLayer> layer_on(const std::string& server) {
    // The variable belongs to the whole process and is overwritten on each call, so it has to be
    // set before the layer is made, and a later call redirects whatever libjack opens by default
    // from then on.
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    return make_rtmidi_port_layer(MidiSystemApi::jack);
}

// Sends Active Sensing to `port` until one arrives, so that the connection is
// in effect before the messages a test looks at; then forgets what arrived.
template <typename Send>
bool prime(JackMidiTestPorts& ports, Send&& send_active_sensing) {
    // With 25 ms of waiting per attempt, a connection that never works gives up after about 5 s.
    for (int attempt = 0; attempt < 200; ++attempt) {
        send_active_sensing();
        if (!ports.received(1, 25ms).empty()) {
            // Earlier attempts may still have bytes on the way. The pause lets them land, so that
            // the read after it discards them and they do not turn up among the messages under
            // test.
            std::this_thread::sleep_for(20ms);
            (void)ports.received(0, 0ms);
            return true;
        }
    }
    return false;
}

// Gives each test a port layer and a test client on the shared JACK server. Workers and input
// handles are locals of the tests, so they are destroyed before the layer and the ports they were
// opened on.
class JackMidiLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        DAW_REQUIRE_TEST_JACK_SERVER(server);
        // Kept because a test may need to open a further client on the same server, as BurstSender
        // does.
        server_name = server;
        layer = layer_on(server);
        auto opened = JackMidiTestPorts::open(unique_client_name("midi-system"), server);
        ASSERT_TRUE(opened) << opened.error();
        ports = std::move(*opened);
    }

    std::string server_name;
    std::shared_ptr<MidiPortLayer> layer;
    std::unique_ptr<JackMidiTestPorts> ports;
};

TEST_F(JackMidiLoopback, ClockSongPositionAndTransportArriveInOrder) {
    auto worker = MidiOutWorker::spawn_with_sink(std::make_unique<SystemMidiSink>(layer));
    const std::string port = ports->input_port();
    // Posted before priming: the worker takes commands in order, so once an Active Sensing byte
    // has arrived the clock port is configured as well.
    worker->send(MidiCommand{MidiCommand::ConfigureSync{{port}, true, true}});
    ASSERT_TRUE(prime(*ports, [&] { worker->send(MidiCommand{MidiCommand::Send{port, {0xFE, 0, 0}, 1}}); }));

    using Transport = MidiCommand::TransportMessage;
    // Song position counts sixteenth notes, four to a beat, so 10.0 beats becomes 40, sent as low
    // byte 40 and high byte 0.
    worker->send(MidiCommand{MidiCommand::SongPosition{10.0}});
    worker->send(MidiCommand{MidiCommand::SyncTransport{Transport::start}});
    // MIDI clock runs at 24 pulses per quarter note, so this advance is worth exactly three 0xF8
    // bytes.
    worker->send(MidiCommand{MidiCommand::ClockAdvance{3.0 / 24.0}});
    worker->send(MidiCommand{MidiCommand::SyncTransport{Transport::stop}});
    worker->send(MidiCommand{MidiCommand::SyncTransport{Transport::continue_}});
    // One song position, one start, three pulses, one stop and one continue make seven.
    const auto received = ports->received(7);
    EXPECT_EQ(bytes_of(received),
              (std::vector<Bytes>{{0xF2, 40, 0}, {0xFA}, {0xF8}, {0xF8}, {0xF8}, {0xFC}, {0xFB}}));
    for (std::size_t i = 1; i < received.size(); ++i) {
        // Equal times are accepted, because several messages may share a frame; only a step back
        // in time fails.
        EXPECT_GE(received[i].frame_time, received[i - 1].frame_time) << i;
    }
}

TEST_F(JackMidiLoopback, NotesAndControlChangesReachTheHandlerParsedOnTheInputThread) {
    Received received;
    auto handle = daw::midi_system::open_midi_input_handle(*layer, ports->output_port(), received.handler());
    ASSERT_TRUE(handle) << handle.error();
    // The last message is a pitch bend with low byte 0 and high byte 0x40, which combine to 0x40 *
    // 128 = 8192, the centre position.
    for (const Bytes& bytes : {Bytes{0x90, 60, 100}, Bytes{0xB3, 7, 64}, Bytes{0x80, 60, 0}, Bytes{0xE1, 0, 0x40}}) {
        ASSERT_TRUE(ports->send(bytes));
    }
    const std::vector<MidiMessage> expected = {
        MidiMessage{MidiMessage::Voice{0, {ChannelVoice::Kind::note_on, 60, 100}}},
        MidiMessage{MidiMessage::Voice{3, {ChannelVoice::Kind::control_change, 7, 64}}},
        MidiMessage{MidiMessage::Voice{0, {ChannelVoice::Kind::note_off, 60, 0}}},
        MidiMessage{MidiMessage::Voice{1, {ChannelVoice::Kind::pitch_bend, 0, 8192}}},
    };
    EXPECT_EQ(received.wait_for(4), expected);
    // The JACK process thread has no role; every call came from the forwarder.
    EXPECT_EQ(received.roles(), std::vector<std::string>(4, "daw-midi-input"));
}

// A client whose output sends `count` copies of one message in a single period.
class BurstSender {
public:
    // Answers null if the client, the port or the activation fails. The unique_ptr already owns
    // the object by then, so an early return closes whatever client was opened.
    static std::unique_ptr<BurstSender> open(const std::string& server, Bytes message) {
        // The constructor is private, which std::make_unique cannot reach.
        auto sender = std::unique_ptr<BurstSender>(new BurstSender(std::move(message)));
        // JackNoStartServer makes a missing server an error instead of launching one, and
        // JackServerName tells JACK to read the server name from the extra last argument.
        sender->client_ = jack_client_open(unique_client_name("midi-burst").c_str(),
                                           static_cast<jack_options_t>(JackNoStartServer | JackServerName), nullptr,
                                           server.c_str());
        if (sender->client_ == nullptr) return nullptr;
        sender->out_ = jack_port_register(sender->client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        // The callback must be set before activation. It receives the raw object pointer, which
        // stays valid when the unique_ptr is moved out to the caller.
        jack_set_process_callback(sender->client_, &BurstSender::process, sender.get());
        if (sender->out_ == nullptr || jack_activate(sender->client_) != 0) return nullptr;
        return sender;
    }
    // Closing in the destructor's body stops the callback before the message and the atomics it
    // uses are destroyed.
    ~BurstSender() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    [[nodiscard]] std::string port() const { return jack_port_name(out_); }
    // Sends in the first period in which the port is connected.
    void send(int count) { pending_.store(count, std::memory_order_release); }
    [[nodiscard]] bool sent() const { return sent_.load(std::memory_order_acquire); }

private:
    explicit BurstSender(Bytes message) : message_(std::move(message)) {}
    // Runs on JACK's process thread, so it exchanges data with the test through atomics alone and
    // does not allocate or lock. A nonzero result would make JACK drop the client.
    static int process(jack_nframes_t frames, void* self) noexcept {
        auto& s = *static_cast<BurstSender*>(self);
        void* buffer = jack_port_get_buffer(s.out_, frames);
        // A MIDI output buffer has to be cleared in each period before anything is written, even
        // when nothing is sent.
        jack_midi_clear_buffer(buffer);
        // Returning before the exchange leaves the request in pending_, so a burst asked for too
        // early waits for the connection.
        if (jack_port_connected(s.out_) == 0) return 0;
        // Taking the count and leaving 0 makes one request go out in one period only.
        const int count = s.pending_.exchange(0, std::memory_order_acq_rel);
        for (int i = 0; i < count; ++i) {
            // JACK refuses an event when the buffer has no room left. All events carry time 0,
            // which is valid because event times may repeat but not decrease.
            if (jack_midi_event_write(buffer, 0, s.message_.data(), s.message_.size()) != 0) break;
        }
        if (count > 0) s.sent_.store(true, std::memory_order_release);
        return 0;
    }

    // Set before the client is activated and only read afterwards, so the process thread needs no
    // lock for it.
    Bytes message_;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::atomic<int> pending_{0};
    std::atomic<bool> sent_{false};
};

TEST_F(JackMidiLoopback, ABurstBeyondTheRingAndLongSystemExclusiveAreDroppedAndCounted) {
    auto burst = BurstSender::open(server_name, {0x90, 60, 100});
    ASSERT_TRUE(burst);
    Received received;
    // Holding comes before the connection opens, so the very first message already gets stuck in
    // the handler and the ring can only fill.
    received.hold();
    auto handle = daw::midi_system::open_midi_input_handle(*layer, burst->port(), received.handler());
    ASSERT_TRUE(handle) << handle.error();
    constexpr int kBurst = 2000;
    burst->send(kBurst);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!burst->sent() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(burst->sent());
    // The receiving client runs in the same period; give the drop count time to settle.
    while (handle->dropped_messages() < kBurst - MidiInputHandOff::kCapacity - 1 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    // The limit above is the lowest possible count; one more drop can follow if the forwarder was
    // late to take its first message. The count must be final before it is read below.
    std::this_thread::sleep_for(50ms);
    // Released before the wait, since the queued messages reach the handler only now.
    received.release();
    const std::uint64_t dropped = handle->dropped_messages();
    const auto delivered = received.wait_for(static_cast<std::size_t>(kBurst - dropped)).size();
    EXPECT_EQ(delivered + dropped, static_cast<std::size_t>(kBurst));
    // The ring's slots, plus the one message the held handler had in hand.
    EXPECT_LE(delivered, MidiInputHandOff::kCapacity + 1);

    // Shares the receiver with the first handle, whose source has nothing more to send. The drop
    // count belongs to each handle, hence the 1 expected at the end.
    auto sysex_handle = daw::midi_system::open_midi_input_handle(*layer, ports->output_port(), received.handler());
    ASSERT_TRUE(sysex_handle) << sysex_handle.error();
    Bytes sysex(300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    ASSERT_TRUE(ports->send(sysex));
    // Sent after the long message as a marker: when it arrives, the System Exclusive message has
    // already been dealt with.
    ASSERT_TRUE(ports->send(Bytes{0x91, 1, 2}));
    // The receiver still holds the burst, so the total to wait for is the earlier count plus the
    // marker.
    const auto after = received.wait_for(delivered + 1);
    ASSERT_EQ(after.size(), delivered + 1);
    EXPECT_EQ(after.back(), (MidiMessage{MidiMessage::Voice{1, {ChannelVoice::Kind::note_on, 1, 2}}}));
    EXPECT_EQ(sysex_handle->dropped_messages(), 1u);
}

// Broadcasts on a server of the test's own.
class JackMidiBroadcast : public daw::audio_jack::testing::PrivateJackServer {
protected:
    void SetUp() override {
        PrivateJackServer::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function only, so it is
        // checked here before the server is used.
        if (IsSkipped() || HasFatalFailure()) return;
        layer = layer_on(server->name());
        for (int i = 0; i < 2; ++i) {
            auto opened = JackMidiTestPorts::open(unique_client_name("midi-broadcast"), server->name());
            ASSERT_TRUE(opened) << opened.error();
            ports.push_back(std::move(*opened));
        }
    }
    // The clients close before their server goes.
    void TearDown() override {
        ports.clear();
        PrivateJackServer::TearDown();
    }

    std::shared_ptr<MidiPortLayer> layer;
    std::vector<std::unique_ptr<JackMidiTestPorts>> ports;
};

TEST_F(JackMidiBroadcast, PanicReachesEveryPortChannelByChannelButNeverTheApplicationsOwnInput) {
    // The application's own input, listening to the first test client.
    Received own_input;
    // Opening the input gives the application a port of its own on this server, which a careless
    // broadcast would hit.
    auto handle = daw::midi_system::open_midi_input_handle(*layer, ports[0]->output_port(), own_input.handler());
    ASSERT_TRUE(handle) << handle.error();

    SystemMidiSink sink(layer);
    for (auto& p : ports) {
        // Priming each port in turn also makes the sink open its connection to it before the panic
        // is sent.
        ASSERT_TRUE(prime(*p, [&] { sink.send_to_raw(p->input_port(), Bytes{0xFE}); }));
    }
    sink.panic_all();
    std::vector<Bytes> expected;
    // Per channel, controller 123 (all notes off) comes before 120 (all sound off); 16 channels
    // make 32 messages.
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        expected.push_back({static_cast<std::uint8_t>(0xB0 | channel), 123, 0});
        expected.push_back({static_cast<std::uint8_t>(0xB0 | channel), 120, 0});
    }
    for (auto& p : ports) EXPECT_EQ(bytes_of(p->received(32)), expected) << p->input_port();

    // Only the two test clients were opened; the application's own input is not among the sink's
    // ports.
    const auto opened = sink.open_ports();
    EXPECT_EQ(opened, (std::vector<std::string>{ports[0]->input_port(), ports[1]->input_port()}));
    const auto listed = daw::midi_system::list_midi_ports(*layer);
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& name : listed->inputs) EXPECT_FALSE(name.starts_with("daw-midi-system")) << name;
    for (const auto& name : listed->outputs) EXPECT_FALSE(name.starts_with("daw-midi-system")) << name;
    // Nothing should come, so the passing case waits out the full 100 ms.
    EXPECT_TRUE(own_input.wait_for(1, 100ms).empty()) << "the broadcast looped back into the application";
}

} // namespace
