// Engine MIDI into a VST3 plug-in: notes as events, mapped controllers as
// parameter changes, the rest counted; and the capacities that fail a block.

#include "daw/plugin_vst3/midi_input_routing.hpp"

#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::PluginProcessError;
using namespace daw::plugin_vst3;

constexpr abi::ParamID kVolume = 50, kBend = 51, kPressure = 52, kForeign = 99;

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
        cc_map.fill(abi::kNoParamId);
        cc_map[midi_cc_map_index(3, 7)] = kVolume;
        cc_map[midi_cc_map_index(0, kMidiCcPitchBend)] = kBend;
        cc_map[midi_cc_map_index(0, kMidiCcChannelPressure)] = kPressure;
        cc_map[midi_cc_map_index(0, 1)] = kForeign;
    }

    std::expected<void, PluginProcessError> route(const std::vector<TimedMidiEvent>& midi) {
        std::expected<void, PluginProcessError> result;
        const ParamIndex index;
        const MidiInputTargets<ParamIndex> targets{*events, *changes, cc_map, index, store, unmapped};
        DAW_EXPECT_NO_ALLOCATION(result = route_midi_input(midi, 64, targets));
        return result;
    }
    struct Point {
        abi::ParamID id;
        abi::int32 offset;
        double value;
    };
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
    VstRef<HostParameterChanges> changes = make_vst_object<HostParameterChanges>(3);
    daw::plugin_api::PluginParamStore store{3};
    std::uint64_t unmapped = 0;
};

TEST_F(MidiRouting, NotesBecomeEventsInOrderAndAVelocityZeroNoteOnEndsTheNote) {
    ASSERT_TRUE(route({TimedMidiEvent::note_on(0, 60, 127, 1), {MidiEventKind::PolyPressure, 0, 60, 64, 2},
                       TimedMidiEvent::note_on(0, 60, 0, 3), TimedMidiEvent::note_off(0, 61, 10, 4)}));
    ASSERT_EQ(events->events().size(), 4u);
    EXPECT_EQ(events->events()[0].type, abi::kNoteOnEvent);
    EXPECT_EQ(events->events()[1].type, abi::kPolyPressureEvent);
    EXPECT_EQ(events->events()[2].type, abi::kNoteOffEvent);
    EXPECT_EQ(events->events()[2].sampleOffset, 3);
    EXPECT_EQ(events->events()[3].type, abi::kNoteOffEvent);
    EXPECT_EQ(changes->getParameterCount(), 0);
    EXPECT_EQ(unmapped, 0u);
}

TEST_F(MidiRouting, MappedControllersBecomeParameterChangesAndUpdateTheStore) {
    ASSERT_TRUE(route({TimedMidiEvent::control_change(3, 7, 100, 5), TimedMidiEvent::pitch_bend(0, 8192, 6),
                       {MidiEventKind::ChannelPressure, 0, 127, 0, 7}, TimedMidiEvent::control_change(0, 1, 64, 8)}));
    ASSERT_EQ(changes->getParameterCount(), 4);
    const Point volume = point(0);
    EXPECT_EQ(volume.id, kVolume);
    EXPECT_EQ(volume.offset, 5);
    EXPECT_EQ(volume.value, 100.0 / 127.0);
    EXPECT_EQ(store.get_or_zero(0), static_cast<float>(100.0 / 127.0));
    EXPECT_EQ(point(1).value, 8192.0 / 16383.0);
    EXPECT_EQ(store.get_or_zero(1), static_cast<float>(8192.0 / 16383.0));
    EXPECT_EQ(point(2).value, 1.0);
    EXPECT_EQ(point(3).id, kForeign) << "passed on even though the store does not know it";
    EXPECT_EQ(events->getEventCount(), 0);
    EXPECT_EQ(unmapped, 0u);
}

TEST_F(MidiRouting, UnmappedControllersAndProgramChangesAreOnlyCounted) {
    ASSERT_TRUE(route({TimedMidiEvent::control_change(2, 7, 100), {MidiEventKind::ProgramChange, 0, 5, 0, 0},
                       TimedMidiEvent::pitch_bend(1, 0), TimedMidiEvent::control_change(3, 7 + 128, 1)}));
    EXPECT_EQ(unmapped, 3u) << "controller 135 is read as 7";
    EXPECT_EQ(changes->getParameterCount(), 1);
    unmapped = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(route({{MidiEventKind::ProgramChange, 0, 5, 0, 0}}));
    EXPECT_EQ(unmapped, std::numeric_limits<std::uint64_t>::max()) << "saturates";
}

TEST_F(MidiRouting, MoreThan4096NotesFailTheBlockAndCountTheDrop) {
    std::vector<TimedMidiEvent> notes(4097, TimedMidiEvent::note_on(0, 60, 100));
    const auto result = route(notes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, -4);
    EXPECT_EQ(events->dropped(), 1u);
}

TEST_F(MidiRouting, NoFreeParameterQueueFailsAMappedController) {
    while (changes->try_add(1, 0, 0.0)) {
    }
    const auto result = route({TimedMidiEvent::control_change(2, 7, 1), TimedMidiEvent::control_change(3, 7, 1)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, -5);
    EXPECT_EQ(unmapped, 1u) << "the unmapped event before it was still counted";
}

} // namespace
