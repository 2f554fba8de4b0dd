// Engine MIDI into a VST3 plug-in: notes as events, mapped controllers as
// parameter changes, the rest counted; and the capacities that fail a block.

#include "daw/plugin_vst3/midi_input_routing.hpp"

#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace daw::plugin_vst3 {
namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::PluginProcessError;

// Each test hands a list of engine events to route, which runs route_midi_input under the
// allocation trap against targets owned by the fixture: an event list, note ids, parameter
// changes, a controller map, a value store and a counter. The tests then read those targets to see
// where each event went. The targets keep their contents between calls to route within one test,
// so a second call adds to what the first left unless the test clears it. The ids here are the
// ones the controller map and ParamIndex agree on, apart from the foreign one.
constexpr abi::ParamID kVolume = 50, kBend = 51, kPressure = 52, kForeign = 99;

// Turns a parameter id into its slot in the store; the order must match the ids vector in the
// fixture. No value means the change still goes to the plug-in but has no slot to update.
struct ParamIndex {
    std::optional<std::size_t> operator()(abi::ParamID id) const {
        if (id == kVolume) return 0;
        if (id == kBend) return 1;
        if (id == kPressure) return 2;
        return std::nullopt; // kForeign is mapped but not among the parameters
    }
};

class MidiRouting : public ::testing::Test {
protected:
    MidiRouting() {
        // Marks every slot as unmapped first, so the four assignments below are the only mappings.
        cc_map.fill(abi::kNoParamId);
        // The map is indexed by channel as well as controller: controller 7 reaches the volume on
        // channel 3, while the same controller on channel 2 stays unmapped. Pitch bend and channel
        // pressure have slots of their own in the same table.
        cc_map[midi_cc_map_index(3, 7)] = kVolume;
        cc_map[midi_cc_map_index(0, kMidiCcPitchBend)] = kBend;
        cc_map[midi_cc_map_index(0, kMidiCcChannelPressure)] = kPressure;
        cc_map[midi_cc_map_index(0, 1)] = kForeign;
    }

    std::expected<void, PluginProcessError> route(const std::vector<TimedMidiEvent>& midi) {
        std::expected<void, PluginProcessError> result;
        const ParamIndex index;
        const MidiInputTargets<ParamIndex> targets{*events, note_ids, *changes, cc_map, index, store,
                                                   *controller_changes, unmapped};
        // The trap covers the routing call alone; the index and the targets are built before it,
        // and the result is declared outside so that it can be returned.
        DAW_EXPECT_NO_ALLOCATION(result = route_midi_input(midi, 64, targets));
        return result;
    }
    struct Point {
        abi::ParamID id;
        abi::int32 offset;
        double value;
    };
    // Reads the first point of the queue at this index. A missing queue fails the test but returns
    // a zeroed point, so the caller's other checks can still run.
    Point point(abi::int32 index) {
        Point p{};
        abi::IParamValueQueue* queue = changes->getParameterData(index);
        EXPECT_NE(queue, nullptr);
        if (queue == nullptr) return p;
        p.id = queue->getParameterId();
        queue->getPoint(0, &p.offset, &p.value);
        return p;
    }

    MidiCcParamMap cc_map{};
    VstRef<HostEventList> events = make_vst_object<HostEventList>();
    // Remembers sounding notes from one call to the next, so a release can find the id given by an
    // earlier call.
    NoteIds note_ids;
    VstRef<HostParameterChanges> changes = make_vst_object<HostParameterChanges>(3);
    // Three slots, one for each id that ParamIndex knows.
    daw::plugin_api::PluginParamStore store{3};
    const std::vector<abi::ParamID> ids{kVolume, kBend, kPressure};
    std::shared_ptr<PendingControllerChanges> controller_changes = std::make_shared<PendingControllerChanges>(
        ids, std::make_shared<daw::plugin_api::PluginParamStore>(3), VstRef<abi::IEditController>(), nullptr);
    // Accumulates over calls; the tests set or read it directly.
    std::uint64_t unmapped = 0;
};

TEST_F(MidiRouting, NotesBecomeEventsInOrderAndAVelocityZeroNoteOnEndsTheNote) {
    ASSERT_TRUE(route({TimedMidiEvent::note_on(0, 60, 127, 1), {MidiEventKind::PolyPressure, 0, 60, 64, 2},
                       TimedMidiEvent::note_on(0, 60, 0, 3), TimedMidiEvent::note_off(0, 61, 10, 4)}));
    ASSERT_EQ(events->events().size(), 4u);
    EXPECT_EQ(events->events()[0].type, abi::kNoteOnEvent);
    EXPECT_EQ(events->events()[1].type, abi::kPolyPressureEvent);
    EXPECT_EQ(events->events()[2].type, abi::kNoteOffEvent);
    // Frame 3 shows that this release came from the velocity-zero note-on, not from the real
    // note-off at frame 4.
    EXPECT_EQ(events->events()[2].sampleOffset, 3);
    EXPECT_EQ(events->events()[3].type, abi::kNoteOffEvent);
    EXPECT_EQ(changes->getParameterCount(), 0);
    EXPECT_EQ(unmapped, 0u);
}

// A plug-in may end voices by note id alone, so every sounding key needs an id
// of its own, carried by everything that refers to it until its last release.
TEST_F(MidiRouting, SoundingKeysHaveTheirOwnNoteIds) {
    // Stands for a rule and not for an expected value: the loop below checks that such an id is
    // non-negative, held by no sounding note and new to its key.
    constexpr int kFresh = -2; // an id no sounding note has and this key never had
    constexpr int kNone = -1;  // kNoNoteId
    struct Step {
        TimedMidiEvent event;
        int id; // kFresh, kNone, or the index of the step whose id it repeats
    };
    const std::vector<Step> steps = {
        {TimedMidiEvent::note_on(0, 60, 100), kFresh},                  // 0
        {TimedMidiEvent::note_on(0, 64, 100), kFresh},                  // 1
        {TimedMidiEvent::note_on(0, 67, 100), kFresh},                  // 2
        {TimedMidiEvent::note_on(1, 60, 100), kFresh},                  // 3: same key, other channel
        {TimedMidiEvent::note_off(0, 64, 0), 1},                        // 4
        {{MidiEventKind::PolyPressure, 0, 60, 90, 0}, 0},               // 5
        {{MidiEventKind::PolyPressure, 0, 64, 90, 0}, kNone},           // 6: released
        {TimedMidiEvent::note_off(0, 61, 0), kNone},                    // 7: never struck
        {TimedMidiEvent::note_on(0, 60, 0), 0},                         // 8: velocity 0 releases
        {TimedMidiEvent::note_on(0, 60, 100), kFresh},                  // 9: struck again
        {TimedMidiEvent::note_on(0, 67, 90), 2},                        // 10: stacked on a sounding key
        {TimedMidiEvent::note_off(0, 67, 0), 2},                        // 11
        {{MidiEventKind::PolyPressure, 0, 67, 10, 0}, 2},               // 12: one stacked note left
        {TimedMidiEvent::note_off(0, 67, 0), 2},                        // 13
        {TimedMidiEvent::note_off(0, 67, 0), kNone},                    // 14
    };
    std::vector<TimedMidiEvent> midi;
    for (const Step& step : steps) midi.push_back(step.event);
    ASSERT_TRUE(route(midi));
    // One output event per step, in order, is what lets the loop pair events and steps by index.
    ASSERT_EQ(events->events().size(), steps.size());

    std::vector<abi::int32> ids;
    // What a plug-in sees: the sounding keys with their ids, and every id a key had.
    std::map<std::pair<int, int>, std::pair<abi::int32, int>> sounding; // (channel, key) -> (id, stacked notes)
    std::map<std::pair<int, int>, std::set<abi::int32>> used;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const abi::Event& e = events->events()[i];
        // The id sits in a different member of the event for each type, so the type has to be read
        // first.
        const abi::int32 id = e.type == abi::kNoteOnEvent    ? e.noteOn.noteId
                              : e.type == abi::kNoteOffEvent ? e.noteOff.noteId
                                                             : e.polyPressure.noteId;
        ids.push_back(id);
        const TimedMidiEvent& event = steps[i].event;
        const auto key = std::make_pair(int{event.channel}, int{event.data1});
        // Tested against the state before this step. At step 9 key 60 is no longer sounding, yet
        // its new id must still differ from the one of step 0, because the key's past ids stay in
        // used.
        if (steps[i].id == kFresh) {
            EXPECT_GE(id, 0) << "step " << i;
            for (const auto& [other, held] : sounding) EXPECT_NE(id, held.first) << "step " << i;
            EXPECT_FALSE(used[key].contains(id)) << "step " << i;
            used[key].insert(id);
        } else if (steps[i].id == kNone) {
            EXPECT_EQ(id, kNoNoteId) << "step " << i;
        } else {
            // An expected index points to an earlier step, whose id is already in ids.
            EXPECT_EQ(id, ids[static_cast<std::size_t>(steps[i].id)]) << "step " << i;
        }
        if (event.is_note_on()) {
            // A first strike starts from a zeroed entry and counts 1. Key 67 is struck at steps 2
            // and 10, so its count goes to 2, drops to 1 at step 11 and to 0 at step 13; pressure
            // at step 12 still finds the shared id, and step 14 finds none.
            sounding[key] = {id, sounding[key].second + 1};
        } else if (event.is_note_off() && sounding.contains(key) && --sounding[key].second == 0) {
            sounding.erase(key);
        }
    }

    // A new activation forgets the notes: their releases carry no id.
    note_ids.clear();
    // Key 60 was left sounding by step 9, so the missing id below comes from clearing the notes.
    // Emptying the list makes the new release event 0.
    events->clear();
    ASSERT_TRUE(route({TimedMidiEvent::note_off(0, 60, 0)}));
    EXPECT_EQ(events->events()[0].noteOff.noteId, kNoNoteId);
}

TEST_F(MidiRouting, MappedControllersBecomeParameterChangesAndUpdateTheStore) {
    ASSERT_TRUE(route({TimedMidiEvent::control_change(3, 7, 100, 5), TimedMidiEvent::pitch_bend(0, 8192, 6),
                       {MidiEventKind::ChannelPressure, 0, 127, 0, 7}, TimedMidiEvent::control_change(0, 1, 64, 8)}));
    // Four events on four different parameters give four queues, in the order the events came.
    ASSERT_EQ(changes->getParameterCount(), 4);
    const Point volume = point(0);
    EXPECT_EQ(volume.id, kVolume);
    EXPECT_EQ(volume.offset, 5);
    EXPECT_EQ(volume.value, 100.0 / 127.0);
    // The change carries a double while the store keeps a float, hence the cast in the expected
    // value.
    EXPECT_EQ(store.get_or_zero(0), static_cast<float>(100.0 / 127.0));
    // Pitch bend has 14 bits, so the centre 8192 is divided by 16383 and lands slightly above one
    // half.
    EXPECT_EQ(point(1).value, 8192.0 / 16383.0);
    EXPECT_EQ(store.get_or_zero(1), static_cast<float>(8192.0 / 16383.0));
    EXPECT_EQ(point(2).value, 1.0);
    EXPECT_EQ(point(3).id, kForeign) << "passed on even though the store does not know it";
    EXPECT_EQ(events->getEventCount(), 0);
    EXPECT_EQ(unmapped, 0u);
}

TEST_F(MidiRouting, UnmappedControllersAndProgramChangesAreOnlyCounted) {
    // Volume is mapped on channel 3 and pitch bend on channel 0, so the events on channels 2 and 1
    // find nothing. The program change is counted as well.
    ASSERT_TRUE(route({TimedMidiEvent::control_change(2, 7, 100), {MidiEventKind::ProgramChange, 0, 5, 0, 0},
                       TimedMidiEvent::pitch_bend(1, 0), TimedMidiEvent::control_change(3, 7 + 128, 1)}));
    EXPECT_EQ(unmapped, 3u) << "controller 135 is read as 7";
    // The one change is the volume: controller 135 loses its top bit, 135 - 128 = 7, and channel 3
    // maps 7.
    EXPECT_EQ(changes->getParameterCount(), 1);
    // Starts at the largest value, where one more increment would wrap to zero.
    unmapped = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(route({{MidiEventKind::ProgramChange, 0, 5, 0, 0}}));
    EXPECT_EQ(unmapped, std::numeric_limits<std::uint64_t>::max()) << "saturates";
}

TEST_F(MidiRouting, MoreThan4096NotesFailTheBlockAndCountTheDrop) {
    // One note more than fits, so exactly one is dropped and the whole call still reports an
    // error.
    std::vector<TimedMidiEvent> notes(4097, TimedMidiEvent::note_on(0, 60, 100));
    const auto result = route(notes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, -4);
    EXPECT_EQ(events->dropped(), 1u);
}

TEST_F(MidiRouting, NoFreeParameterQueueFailsAMappedController) {
    // Fills the changes until one is refused, leaving no room for the volume change below.
    while (changes->try_add(1, 0, 0.0)) {
    }
    // The unmapped controller comes first on purpose: it needs no queue, and its count must
    // survive the failure of the next event.
    const auto result = route({TimedMidiEvent::control_change(2, 7, 1), TimedMidiEvent::control_change(3, 7, 1)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, -5);
    EXPECT_EQ(unmapped, 1u) << "the unmapped event before it was still counted";
}

} // namespace
} // namespace daw::plugin_vst3
