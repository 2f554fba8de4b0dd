// The JACK test support other modules rely on, on the shared test server: a
// player and a recorder place samples on the server's timeline exactly, and
// MIDI sent on one port arrives whole on the other.

#include <gtest/gtest.h>

#include <algorithm>

#include "daw/audio_jack/testing/jack_midi_test_ports.hpp"
#include "daw/audio_jack/testing/jack_player.hpp"
#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"

namespace daw::audio_jack::testing {
namespace {

// The recorder listens to the player's two output ports. play() gives the frame time at which the
// signal starts and the recording gives the time of its first period, so their difference is the
// index where the signal must appear.
TEST(JackTestSupport, APlayedSignalIsRecordedAtTheFrameTimeItWasPlayed) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    auto player = JackPlayer::open(unique_client_name("player"), 2, {}, server);
    ASSERT_TRUE(player) << player.error();
    // JACK may rename a client whose name is taken, so the port names are built from the name the
    // client reports.
    const std::string name = (*player)->name();
    auto recorder = JackRecorder::open(unique_client_name("recorder"), {name + ":out_1", name + ":out_2"}, server);
    ASSERT_TRUE(recorder) << recorder.error();

    // No sample is zero, so the edges to silence are sharp; the sign tells the channels apart, and
    // whole numbers this small are exact in a float.
    std::vector<std::vector<float>> signal(2);
    for (int i = 1; i <= 1000; ++i) {
        signal[0].push_back(float(i));
        signal[1].push_back(-float(i));
    }
    std::optional<jack_nframes_t> started;
    std::optional<JackRecording> recording;
    // An overrun can break the timeline, so a recording with xruns is discarded and taken again,
    // three attempts at most.
    for (int attempt = 0; attempt < 3 && (!recording || recording->xruns > 0); ++attempt) {
        (*recorder)->arm(4096); // listening from a period no later than the player's first
        started = (*player)->play(signal);
        ASSERT_TRUE(started);
        recording = (*recorder)->wait();
        ASSERT_TRUE(recording);
    }
    ASSERT_EQ(recording->xruns, 0) << "the loaded server overran in every attempt";
    // If the first period starts at 48128 and the signal at 48640, `at` is 512: samples 0 to 511
    // are silent, 512 to 1511 hold the signal and 1512 is silent again. Widening to signed 64 bits
    // first makes a start before the recording negative instead of a huge unsigned number.
    const std::int64_t at = std::int64_t(*started) - std::int64_t(recording->periods.front().frame_time);
    ASSERT_GE(at, 0);
    ASSERT_LE(at + 1000, 4096);
    for (std::size_t c = 0; c < 2; ++c) {
        const auto& recorded = recording->channels[c];
        EXPECT_TRUE(std::all_of(recorded.begin(), recorded.begin() + at, [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(std::equal(signal[c].begin(), signal[c].end(), recorded.begin() + at)) << "channel " << c;
        EXPECT_EQ(recorded[std::size_t(at) + 1000], 0.0f);
    }
}

TEST(JackTestSupport, MidiSentOnOnePortArrivesWholeOnTheOther) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    auto ports = JackMidiTestPorts::open(unique_client_name("midi"), server);
    ASSERT_TRUE(ports) << ports.error();
    ASSERT_TRUE((*ports)->connect((*ports)->output_port(), (*ports)->input_port()));
    // The long message is a well-formed SysEx: its start and end bytes enclose data bytes below
    // 0x80. It must arrive as one message, like the three-byte ones.
    std::vector<std::uint8_t> sysex(300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    const std::vector<std::vector<std::uint8_t>> messages = {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, sysex};
    for (const auto& m : messages) ASSERT_TRUE((*ports)->send(m, 10));
    const auto received = (*ports)->received(messages.size());
    ASSERT_EQ(received.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(received[i].bytes, messages[i]) << i;
    // Equal times are accepted; only a last message stamped before the first would fail.
    EXPECT_LE(received[0].frame_time, received[2].frame_time);
    // One byte above the limit must be refused by send().
    EXPECT_FALSE((*ports)->send(std::vector<std::uint8_t>(JackMidiTestPorts::kMaxMessageBytes + 1, 0xF0)));
}

} // namespace
} // namespace daw::audio_jack::testing
