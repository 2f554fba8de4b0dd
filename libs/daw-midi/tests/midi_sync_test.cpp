/*
 * Checks how beat advances, seeks and transport changes become MIDI clock messages on the
 * configured ports. Advanced beats collect in an accumulator, and each 1/24 beat taken from it
 * sends one 0xF8, with at most 16 pulses per call. The tests pin down which calls clear that
 * accumulator and which leave it alone. The fixture reads the sink's growing log through a cursor,
 * so each check sees just the messages new since the previous read.
 */
#include "daw/midi/midi_sync.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "daw/midi/testing/recording_midi_sink.hpp"

namespace {

using daw::midi::MidiSync;
using daw::midi::testing::RecordingMidiSink;
using daw::midi::testing::SentMidi;
using Bytes = std::vector<std::uint8_t>;

class MidiSyncTest : public ::testing::Test {
protected:
    // May be called again within a test to change ports or switches; the same MidiSync keeps its
    // state between calls.
    void configure(std::vector<std::string> ports, bool start_stop = true, bool spp = true) {
        sync.configure(sink, ports, start_stop, spp);
    }
    // The messages sent since the last call.
    std::vector<SentMidi> sent() {
        auto all = sink.log()->sent();
        std::vector<SentMidi> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    // Reads through sent(), so it uses up every new message, including those that are not pulses
    // and are not counted. A second call without a new advance returns 0.
    std::size_t pulses() {
        std::size_t count = 0;
        for (const SentMidi& m : sent()) count += m.bytes == Bytes{0xF8};
        return count;
    }

    RecordingMidiSink sink;
    MidiSync sync;
    std::size_t seen = 0;
};

// The fixture configures nothing by itself, so here the port list is still empty and a whole beat
// must leave no backlog behind.
TEST_F(MidiSyncTest, NothingIsSentOrAccumulatedWithoutClockPorts) {
    sync.on_advance(sink, 1.0);
    sync.on_seek(sink, 4.0);
    sync.emit_start(sink);
    sync.emit_continue(sink);
    sync.emit_stop(sink);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sync.pulse_accumulator(), 0.0);
}

TEST_F(MidiSyncTest, ConfigureOpensEachNamedPortOnceAndDropsEmptyNames) {
    configure({"A", "", "A", "B"});
    EXPECT_EQ(sink.log()->ensured(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(sync.clock_ports(), (std::vector<std::string>{"A", "B"}));
    sync.emit_start(sink);
    EXPECT_EQ(sent(), (std::vector<SentMidi>{{"A", {0xFA}}, {"B", {0xFA}}}));
}

TEST_F(MidiSyncTest, PulsesFollowTheAdvancedBeats) {
    configure({"A"});
    // Half a beat is 0.5 * 24 = 12 pulses. The zero and negative advances that follow must neither
    // send nor subtract from the accumulator.
    sync.on_advance(sink, 0.5);
    EXPECT_EQ(pulses(), 12u);
    sync.on_advance(sink, 0.0);
    sync.on_advance(sink, -1.0);
    EXPECT_EQ(pulses(), 0u);
    EXPECT_NEAR(sync.pulse_accumulator(), 0.0, 1e-12);
}

TEST_F(MidiSyncTest, SmallAdvancesAddUpToAPulse) {
    configure({"A"});
    // One step is 0.02 * 24 = 0.48 of a pulse, so two reach 0.96 and send nothing. The third
    // reaches 1.44: one pulse goes out and about 0.0183 beats remain.
    sync.on_advance(sink, 0.02);
    sync.on_advance(sink, 0.02);
    EXPECT_EQ(pulses(), 0u);
    sync.on_advance(sink, 0.02);
    EXPECT_EQ(pulses(), 1u);
    EXPECT_NEAR(sync.pulse_accumulator(), 0.06 - 1.0 / 24.0, 1e-12);
}

TEST_F(MidiSyncTest, ALargeAdvanceSendsSixteenPulsesAndKeepsTheRestForLater) {
    configure({"A"});
    // 24 pulses are due but 16 go out, leaving 8/24 beat. The next 1/24 beat brings the backlog to
    // 9, below the limit, so all of it is sent.
    sync.on_advance(sink, 1.0);
    EXPECT_EQ(pulses(), 16u);
    EXPECT_NEAR(sync.pulse_accumulator(), 8.0 / 24.0, 1e-12);
    sync.on_advance(sink, 1.0 / 24.0);
    EXPECT_EQ(pulses(), 9u);
    EXPECT_NEAR(sync.pulse_accumulator(), 0.0, 1e-9);
}

TEST_F(MidiSyncTest, EveryBeatOfAStalledRunIsSentInTheEnd) {
    configure({"A"});
    // 4 beats in one stalled call, then ordinary 16 ms advances at 120 bpm.
    sync.on_advance(sink, 4.0);
    std::size_t total = pulses();
    for (int i = 0; i < 125; ++i) {
        sync.on_advance(sink, 0.032);
        total += pulses();
    }
    // The stalled call owes 96 pulses and sends 16; the other 80 drain over the following calls.
    // Those add 125 * 0.032 = 4 beats, or 96 pulses, for 192 in all. The last pulse falls exactly
    // at the end, so rounding in the summed steps must not lose it.
    EXPECT_EQ(total, 24u * 8u);
}

TEST_F(MidiSyncTest, StartClearsTheAccumulatorEvenWhenNotSent) {
    configure({"A"}, /*start_stop=*/false);
    // 0.03 beats is 0.72 of a pulse: enough to leave a remainder, too little to send anything.
    sync.on_advance(sink, 0.03);
    sent();
    sync.emit_start(sink);
    EXPECT_EQ(sync.pulse_accumulator(), 0.0);
    sync.emit_stop(sink);
    sync.emit_continue(sink);
    EXPECT_TRUE(sent().empty());
}

TEST_F(MidiSyncTest, StopAndContinueKeepTheAccumulator) {
    configure({"A"});
    sync.on_advance(sink, 0.03);
    sync.emit_stop(sink);
    sync.emit_continue(sink);
    EXPECT_EQ(sent(), (std::vector<SentMidi>{{"A", {0xFC}}, {"A", {0xFB}}}));
    EXPECT_DOUBLE_EQ(sync.pulse_accumulator(), 0.03);
    sync.reset_clock();
    EXPECT_EQ(sync.pulse_accumulator(), 0.0);
}

TEST_F(MidiSyncTest, SongPositionCountsSixteenthsWithinFourteenBits) {
    configure({"A"});
    struct Case {
        double beat;
        Bytes bytes;
    };
    // A beat is four sixteenths, sent as low then high 7 bits: beat 32 is 128, hence 0, 1. Beat
    // 5000 would be 20000 and is capped at 16383. NaN needs its own handling, because converting
    // it to an integer is undefined; it counts as 0.
    const std::vector<Case> cases = {
        {10.0, {0xF2, 40, 0}},      {5000.0, {0xF2, 0x7F, 0x7F}}, {-3.0, {0xF2, 0, 0}},
        {0.3, {0xF2, 1, 0}},        {32.0, {0xF2, 0, 1}},         {std::numeric_limits<double>::quiet_NaN(), {0xF2, 0, 0}},
        {std::numeric_limits<double>::infinity(), {0xF2, 0x7F, 0x7F}},
    };
    for (const Case& c : cases) {
        sync.on_seek(sink, c.beat);
        EXPECT_EQ(sent(), (std::vector<SentMidi>{{"A", c.bytes}})) << c.beat;
    }
}

TEST_F(MidiSyncTest, SongPositionOnlyWhenSwitchedOn) {
    configure({"A"}, true, /*spp=*/false);
    sync.on_seek(sink, 8.0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(MidiSyncTest, SwitchingClockOutputOnStartsFromAnEmptyAccumulator) {
    configure({"A"});
    sync.on_advance(sink, 0.03);
    configure({"B"});
    EXPECT_DOUBLE_EQ(sync.pulse_accumulator(), 0.03) << "ports changed, output stayed on";
    // Removing the ports leaves the remainder in place; it is dropped on the change from no ports
    // to some, so the new clock does not start with an old fraction of a pulse.
    configure({});
    EXPECT_DOUBLE_EQ(sync.pulse_accumulator(), 0.03);
    configure({"A"});
    EXPECT_EQ(sync.pulse_accumulator(), 0.0);
}

} // namespace
