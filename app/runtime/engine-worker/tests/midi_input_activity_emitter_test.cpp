// The input indicators' events: notes at once, other channel traffic as
// pulses at most every 33 ms, in port then channel order.

#include "support/fake_playback_session.hpp"

#include "korvanel/engine_worker/midi_input_activity_emitter.hpp"

#include <gtest/gtest.h>

#include <array>

namespace korvanel::engine_worker {
namespace {

using engine_event::MidiInputActivityItem;
using engine_event::MidiInputActivityKind;
using std::chrono::milliseconds;
using testing::RecordingEventSink;

// Feeds the emitter hand-made MIDI messages under a clock that moves only when a test advances it,
// then compares the events the sink collected. Notes show up as soon as they are pushed, while
// later pulses wait until flush_if_due is called late enough. The message helper dereferences the
// parse result unchecked, so its bytes must form a valid message.
daw::midi::MidiMessage message(std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> v(bytes);
    return *daw::midi::MidiMessage::parse(v);
}

struct EmitterRig {
    RecordingEventSink events;
    SteadyInstant now{};
    // The clock lambda reads now through this, so adding to now moves the emitter's time. A copied
    // or moved rig would still read the clock of the old one.
    MidiInputActivityEmitter emitter{[this] { return now; }};
    // Keeps one inner vector per event, so one event with two items differs from two events with
    // one item each.
    std::vector<std::vector<MidiInputActivityItem>> emitted() const {
        std::vector<std::vector<MidiInputActivityItem>> out;
        for (const auto& e : events.of<engine_event::EngineEvent::MidiInputActivity>()) {
            out.push_back(e.payload.activities);
        }
        return out;
    }
};

TEST(MidiInputActivityEmitter, NotesGoOutAtOnceAndAVelocityZeroNoteOnIsANoteOff) {
    EmitterRig rig;
    // The low four bits of the status byte are the channel counted from zero, so 0x91 is reported
    // as channel 1.
    rig.emitter.push(rig.events, "keys", message({0x91, 60, 100}));
    rig.emitter.push(rig.events, "keys", message({0x91, 60, 0}));
    rig.emitter.push(rig.events, "keys", message({0x81, 61, 10}));
    // Timing clock (0xF8) belongs to no channel and gives no event: four pushes, three events.
    rig.emitter.push(rig.events, "keys", message({0xF8}));
    const auto emitted = rig.emitted();
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[0], (std::vector<MidiInputActivityItem>{{"keys", 1, MidiInputActivityKind::NoteOn, 60}}));
    EXPECT_EQ(emitted[1], (std::vector<MidiInputActivityItem>{{"keys", 1, MidiInputActivityKind::NoteOff, 60}}));
    EXPECT_EQ(emitted[2], (std::vector<MidiInputActivityItem>{{"keys", 1, MidiInputActivityKind::NoteOff, 61}}));
}

TEST(MidiInputActivityEmitter, TheFirstPulseGoesOutAtOnceAndLaterOnesAreCollectedFor33Ms) {
    EmitterRig rig;
    rig.emitter.push(rig.events, "pads", message({0xC2, 5}));
    ASSERT_EQ(rig.emitted().size(), 1u);
    EXPECT_EQ(rig.emitted()[0], (std::vector<MidiInputActivityItem>{{"pads", 2, MidiInputActivityKind::Pulse, {}}}));

    rig.now += milliseconds(5);
    // Three controller messages on channel 0 within the window must merge into one pulse item.
    for (int i = 0; i < 3; ++i) rig.emitter.push(rig.events, "pads", message({0xB0, 7, std::uint8_t(i)}));
    rig.emitter.push(rig.events, "pads", message({0xE5, 0, 64}));
    rig.emitter.push(rig.events, "keys", message({0x90, 64, 1})); // a note does not flush the pulses
    ASSERT_EQ(rig.emitted().size(), 2u);
    // 5 + 27 = 32 ms since the first pulse, one short of the limit; the next step reaches exactly
    // 33 ms, which already counts as due.
    rig.now += milliseconds(27);
    rig.emitter.flush_if_due(rig.events, rig.now);
    EXPECT_EQ(rig.emitted().size(), 2u) << "32 ms after the last flush";
    rig.now += milliseconds(1);
    rig.emitter.flush_if_due(rig.events, rig.now);
    ASSERT_EQ(rig.emitted().size(), 3u);
    EXPECT_EQ(rig.emitted()[2], (std::vector<MidiInputActivityItem>{{"pads", 0, MidiInputActivityKind::Pulse, {}},
                                                                     {"pads", 5, MidiInputActivityKind::Pulse, {}}}));
    // Elapsed time alone must not produce an empty event.
    rig.now += milliseconds(100);
    rig.emitter.flush_if_due(rig.events, rig.now);
    EXPECT_EQ(rig.emitted().size(), 3u) << "nothing pending";
}

} // namespace
} // namespace korvanel::engine_worker
