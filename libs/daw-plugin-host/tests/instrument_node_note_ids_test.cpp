// The instrument node with a real VST3 synthesizer that, like many, ends the
// voices whose note id a note-off carries: releasing one key of a held chord
// must leave the other keys sounding.

#include "daw/plugin_host/plugin_instrument_node.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "instrument_node_fixture.hpp"
#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"

namespace {

using daw::audio_api::TimedMidiEvent;
using daw::plugin_host::MidiBlockBox;
using daw::plugin_host::PluginInstrumentNode;
using daw::plugin_host::testing::block_of;

constexpr std::uint32_t kSynthRate = 48000;
// The node and the plug-in are both set up with this size, and each block played is exactly this
// long. At 48000 Hz it lasts about 5.3 ms.
constexpr std::uint32_t kSynthBlockFrames = 256;

// Drives one node through consecutive blocks and measures how loud each one is. Notes held in one
// call to play carry over into the next.
class InstrumentNodeNoteIds : public ::testing::Test {
protected:
    // The synthesizer has to be activated before the node takes ownership of it. A failed ASSERT
    // here stops the test body from running, so play never meets a null node.
    void SetUp() override {
        auto synth = daw::plugin_vst3::Vst3Host().instantiate(
            daw::plugin_vst3::testing::test_class("IdSynth", DTP_SYNTH_CID));
        ASSERT_TRUE(synth) << synth.error().display();
        ASSERT_TRUE((*synth)->activate(kSynthRate, kSynthBlockFrames));
        node = std::make_unique<PluginInstrumentNode>(std::move(*synth), kSynthBlockFrames, "IdSynth");
    }

    // One block with `events`; the RMS level of its left channel.
    double play(std::vector<TimedMidiEvent> events) {
        MidiBlockBox block = block_of(position, kSynthBlockFrames, std::move(events));
        MidiBlockBox retired;
        // The block was built above, outside the check, because that allocates. The variable
        // retired is null before each assignment, either fresh or just moved from, so assigning to
        // it frees nothing inside the check.
        DAW_EXPECT_NO_ALLOCATION(retired = node->submit_midi_block(std::move(block)));
        // Blocks handed back are kept until the fixture is destroyed, and the push itself may
        // allocate, so it stays outside the checks.
        retired_blocks.push_back(std::move(retired));
        std::vector<float> out(2 * kSynthBlockFrames, 0.0f);
        DAW_EXPECT_NO_ALLOCATION(node->render(position, kSynthRate, out));
        DAW_EXPECT_NO_ALLOCATION(retired = node->take_consumed_block());
        retired_blocks.push_back(std::move(retired));
        position += kSynthBlockFrames;
        double sum = 0;
        // Samples are interleaved in pairs, so a step of 2 reads the left channel only. That gives
        // 256 squares, which matches the divisor below.
        for (std::size_t i = 0; i < out.size(); i += 2) sum += double{out[i]} * out[i];
        return std::sqrt(sum / kSynthBlockFrames);
    }

    std::unique_ptr<PluginInstrumentNode> node;
    std::vector<MidiBlockBox> retired_blocks;
    std::uint64_t position = 0;
};

// Each release must end one voice only. The chord 60, 64, 67 loses 64, then 60 on channel 0 while
// 60 starts on channel 1, then that one too, which leaves 67 as the last voice.
TEST_F(InstrumentNodeNoteIds, ReleasingOneKeyOfAHeldChordKeepsTheOthersSounding) {
    const double chord = play({TimedMidiEvent::note_on(0, 60, 100), TimedMidiEvent::note_on(0, 64, 100),
                               TimedMidiEvent::note_on(0, 67, 100)});
    ASSERT_GT(chord, 0.1);
    const double two_keys = play({TimedMidiEvent::note_off(0, 64, 0)});
    EXPECT_GT(two_keys, 0.1) << "the released key took the whole chord with it";
    EXPECT_GT(play({}), 0.1);

    // The same key on another channel is another note.
    EXPECT_GT(play({TimedMidiEvent::note_on(1, 60, 100), TimedMidiEvent::note_off(0, 60, 0)}), 0.1);
    EXPECT_GT(play({TimedMidiEvent::note_off(1, 60, 0)}), 0.1) << "key 67 still sounds";

    // Exactly zero is expected, not merely a low level: every left sample of this block must be
    // silent, so the voice may leave no tail.
    EXPECT_EQ(play({TimedMidiEvent::note_off(0, 67, 0)}), 0.0) << "the last release ends the last voice";
    EXPECT_EQ(play({}), 0.0);
}

} // namespace
