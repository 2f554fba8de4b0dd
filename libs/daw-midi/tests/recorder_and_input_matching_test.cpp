/*
 * Checks two parts of MIDI input: turning live events into recorded data, and deciding whether a
 * track listens to an event. The recorder holds a note from note_on until the matching note_off,
 * which returns the finished note and forgets it. Controller-like messages need no pairing and
 * convert in one step. Input matching keeps no state: the port rule, channel filter and auto-input
 * must all agree.
 */
#include "daw/midi/input_matching.hpp"
#include "daw/midi/recorder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using daw::midi::AutoInputState;
using daw::midi::ChannelVoice;
using daw::midi::matches_input;
using daw::midi::PortNameSet;
using daw::midi::RecordedControlEvent;
using daw::midi::RecordedNote;
using daw::midi::Recorder;
using Tracks = std::vector<std::string>;

TEST(Recorder, ASecondNoteOnOfTheSameKeyReplacesTheFirst) {
    Recorder recorder;
    recorder.note_on("Keys", 0, 60, 90, {"t1"}, 1.0);
    recorder.note_on("Keys", 0, 60, 70, {"t2"}, 2.0);
    // Start, velocity and tracks all come from the second note-on, so the length is 3.5 - 2.0 =
    // 1.5. The first note is dropped without a result, and the second note_off finds nothing held.
    EXPECT_EQ(recorder.note_off("Keys", 0, 60, 3.5), (RecordedNote{2.0, 1.5, 70, {"t2"}}));
    EXPECT_EQ(recorder.note_off("Keys", 0, 60, 4.0), std::nullopt);
}

TEST(Recorder, NotesEndingAtOrBeforeTheirStartLastOneSixtyFourth) {
    Recorder recorder;
    recorder.note_on("Keys", 0, 60, 90, {"t1"}, 4.0);
    // A zero length is raised to 1/64 beat. The release at 3.0 below would give -1 beat and gets
    // the same minimum, so a recorded length stays positive.
    EXPECT_EQ(recorder.note_off("Keys", 0, 60, 4.0)->length_beats, 1.0 / 64.0);
    recorder.note_on("Keys", 0, 60, 90, {"t1"}, 4.0);
    EXPECT_EQ(recorder.note_off("Keys", 0, 60, 3.0)->length_beats, 1.0 / 64.0);
}

// A held note is identified by port, channel and key together. Leaving out one of them would let
// these three notes overwrite each other or be ended by the wrong release.
TEST(Recorder, TheSameKeyOnTwoChannelsOrFromTwoPortsRecordsTwoNotes) {
    Recorder recorder;
    recorder.note_on("Keys", 1, 60, 80, {"t1"}, 0.0);
    recorder.note_on("Keys", 2, 60, 81, {"t1"}, 0.5);
    recorder.note_on("Pads", 1, 60, 82, {"t1"}, 1.0);
    EXPECT_EQ(recorder.held_count(), 3u);
    // Released in a different order from the note-ons, so each result must be found by its
    // identity and not by age.
    EXPECT_EQ(recorder.note_off("Keys", 2, 60, 2.0), (RecordedNote{0.5, 1.5, 81, {"t1"}}));
    EXPECT_EQ(recorder.note_off("Keys", 1, 60, 2.0), (RecordedNote{0.0, 2.0, 80, {"t1"}}));
    EXPECT_EQ(recorder.note_off("Pads", 1, 60, 2.0), (RecordedNote{1.0, 1.0, 82, {"t1"}}));
    EXPECT_EQ(recorder.note_off("Pads", 1, 61, 2.0), std::nullopt) << "another key";
}

TEST(Recorder, ClearForgetsHeldNotes) {
    Recorder recorder;
    recorder.note_on("Keys", 0, 60, 90, {"t1"}, 1.0);
    recorder.clear();
    EXPECT_EQ(recorder.note_off("Keys", 0, 60, 2.0), std::nullopt);
}

TEST(RecordedControlEvent, FromVoiceKeepsControllerLikeMessagesOnly) {
    using Kind = ChannelVoice::Kind;
    using EventKind = RecordedControlEvent::Kind;
    struct Case {
        ChannelVoice voice;
        std::optional<RecordedControlEvent> expected;
    };
    // The value's source depends on the kind. Channel pressure carries it in data1, so 33 moves
    // into the value. Pitch bend has it in full already: 12677 = 99 * 128 + 5, and the 5 in data1
    // is just its low half, so the controller field becomes 0.
    const std::vector<Case> cases = {
        {{Kind::control_change, 7, 100}, RecordedControlEvent{{"t1"}, 2.0, 100, EventKind::control_change, 7}},
        {{Kind::pitch_bend, 5, 12677}, RecordedControlEvent{{"t1"}, 2.0, 12677, EventKind::pitch_bend, 0}},
        {{Kind::channel_pressure, 33, 0}, RecordedControlEvent{{"t1"}, 2.0, 33, EventKind::channel_pressure, 0}},
        {{Kind::note_on, 60, 100}, std::nullopt},
        {{Kind::note_off, 60, 0}, std::nullopt},
        {{Kind::poly_pressure, 60, 10}, std::nullopt},
        {{Kind::program_change, 4, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordedControlEvent::from_voice({"t1"}, c.voice, 2.0), c.expected)
            << static_cast<int>(c.voice.kind);
    }
}

TEST(MatchesInput, Table) {
    // The ports that "__all__" stands for. A port named directly is accepted even if it is not in
    // this set, as the "Drums" rows show.
    const PortNameSet track_ports = {"Keys", "Pads"};
    // Having no auto-input state at all restricts nothing, unlike a state that is on with no track
    // selected, which blocks every track.
    const std::optional<AutoInputState> no_auto;
    const AutoInputState auto_on_t1{"t1", true};
    const AutoInputState auto_on_none{std::nullopt, true};
    // Selects t2 while switched off, so the row where t1 still matches proves that the selection
    // is ignored when off.
    const AutoInputState auto_off{"t2", false};
    struct Case {
        const char* name;
        const char* track;
        std::optional<std::string> input;
        // Nullopt accepts any channel; otherwise the numbers must be equal, with no offset between
        // the filter and the incoming channel.
        std::optional<std::uint8_t> channel_filter;
        const char* port;
        std::uint8_t channel;
        std::optional<AutoInputState> auto_input;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no input port", "t1", std::nullopt, std::nullopt, "Keys", 0, no_auto, false},
        {"named port", "t1", "Keys", std::nullopt, "Keys", 0, no_auto, true},
        {"other port", "t1", "Keys", std::nullopt, "Pads", 0, no_auto, false},
        {"names compare byte for byte", "t1", "Keys", std::nullopt, "keys", 0, no_auto, false},
        {"named port needs no track role", "t1", "Drums", std::nullopt, "Drums", 0, no_auto, true},
        {"__all__ with the track role", "t1", "__all__", std::nullopt, "Pads", 3, no_auto, true},
        {"__all__ without the track role", "t1", "__all__", std::nullopt, "Drums", 3, no_auto, false},
        {"channel filter matches", "t1", "Keys", 4, "Keys", 4, no_auto, true},
        {"channel filter differs", "t1", "Keys", 4, "Keys", 5, no_auto, false},
        {"auto-input on feeds the selected track", "t1", "Keys", std::nullopt, "Keys", 0, auto_on_t1, true},
        {"auto-input on skips other tracks", "t2", "Keys", std::nullopt, "Keys", 0, auto_on_t1, false},
        {"auto-input on with no selection feeds none", "t1", "Keys", std::nullopt, "Keys", 0, auto_on_none, false},
        {"auto-input off feeds every matching track", "t1", "Keys", std::nullopt, "Keys", 0, auto_off, true},
        {"auto-input does not widen the port rule", "t1", "Pads", std::nullopt, "Keys", 0, auto_on_t1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matches_input(c.track, c.input, c.channel_filter, c.port, c.channel, track_ports, c.auto_input),
                  c.expected)
            << c.name;
    }
}

} // namespace
