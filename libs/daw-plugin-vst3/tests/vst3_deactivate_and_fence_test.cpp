// What processing leaves for the lifecycle and state code: the MIDI telemetry
// that deactivate reports and resets, and the flush fence that state capture
// requires.

#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/testing/allocation_trap.hpp"

#include "test_bundle_ids.h"
#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using daw::audio_api::FixedMidiEventBuffer;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::PluginProcessBlock;
using daw::plugin_api::PluginProcessError;
using daw::plugin_vst3::Vst3PluginInstance;
using namespace daw::plugin_vst3::testing;
namespace abi = daw::plugin_vst3::abi;

// Serves both as the block limit given to activate and as the length of each rendered block, so a
// block from render fits exactly.
constexpr std::uint32_t kFenceBlockFrames = 64;

// Renders one block of silence with the given MIDI input.
std::expected<void, PluginProcessError> render(Vst3PluginInstance& instance, const std::vector<TimedMidiEvent>& midi) {
    // Two channels of 64 frames need 128 floats. All buffers are made before the trap, so only
    // process_audio is held to the ban on allocation.
    std::vector<float> output(2 * kFenceBlockFrames);
    FixedMidiEventBuffer midi_out;
    daw::transport::ProcessContext context;
    context.sample_rate = 48000;
    context.frames = kFenceBlockFrames;
    // The output buffer is dereferenced without a check, so the vector's size must match frames
    // times channels. std::nullopt means that the block has no audio input.
    auto block = PluginProcessBlock::create(context, std::nullopt,
                                            *daw::audio_api::OutputAudioBuffer::create(output, kFenceBlockFrames, 2), midi,
                                            midi_out);
    EXPECT_TRUE(block);
    // Declared outside the macro so that the result outlives the trapped statement and can be
    // returned.
    std::expected<void, PluginProcessError> result;
    DAW_EXPECT_NO_ALLOCATION(result = instance.process_audio(*block));
    return result;
}

// Capture starts directly before deactivate and ends directly after it, so the returned text holds
// nothing that activation or rendering wrote.
std::string deactivate_output(Vst3PluginInstance& instance) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(instance.deactivate());
    return ::testing::internal::GetCapturedStderr();
}

TEST(DeactivateTelemetry, ReportsUnmappedControllerEventsOnceAndResetsTheCount) {
    auto instance = make_instance(synth_class());
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(48000, kFenceBlockFrames));
    EXPECT_EQ(deactivate_output(*instance), "") << "all counters are 0";

    ASSERT_TRUE(instance->activate(48000, kFenceBlockFrames));
    // The fields are kind, channel, two data values and frame offset. Program changes share the
    // counter with unmapped controllers, so two of them plus CC 20 give the 3 in the message.
    const std::vector<TimedMidiEvent> unmapped{{MidiEventKind::ProgramChange, 0, 5, 0, 0},
                                               {MidiEventKind::ControlChange, 0, 20, 64, 1},
                                               {MidiEventKind::ProgramChange, 1, 6, 0, 2}};
    ASSERT_TRUE(render(*instance, unmapped));
    EXPECT_EQ(deactivate_output(*instance), "[vst3] DTP Synth: dropped 3 unmapped MIDI CC events (IMidiMapping)\n");
    // No block is rendered in this third activation, so a count that survived the report would
    // print the 3 again.
    ASSERT_TRUE(instance->activate(48000, kFenceBlockFrames));
    EXPECT_EQ(deactivate_output(*instance), "") << "the count was reset";
}

TEST(FlushFence, ACaptureNeedsACompletedFlushWithoutLaterEdits) {
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    const EditHooks hooks = edit_hooks("Gain");
    // The edit comes from the controller's side and raises the edit count from 0 to 1. The fence
    // is still 0, so the capture below is refused.
    ASSERT_EQ(hooks.perform_edit(DTP_GAIN_PARAM_GAIN, 0.25), abi::kResultOk);
    ASSERT_FALSE(instance->get_state_bundle());

    // The flush moves the fence to the counter (the inactive processor gets the edit with its first block).
    ASSERT_TRUE(instance->flush_pending_state_changes());
    EXPECT_EQ(instance->flush_fence(), 1u);
    auto bundle = instance->get_state_bundle();
    ASSERT_TRUE(bundle) << bundle.error().display();

    // The count goes to 2 while the fence stays at 1. The earlier successful flush does not cover
    // this edit, and the error names both numbers.
    ASSERT_EQ(hooks.perform_edit(DTP_GAIN_PARAM_GAIN, 0.5), abi::kResultOk);
    auto crossed = instance->get_state_bundle();
    ASSERT_FALSE(crossed);
    EXPECT_EQ(crossed.error().display(), "StateFailed: VST3 state capture crossed a controller edit at caller "
                                         "pre-dispatch check (flush fence=1, observed=2)");
    // A new flush brings the fence level with the count again, and capture works although the
    // instance was never activated.
    ASSERT_TRUE(instance->flush_pending_state_changes());
    EXPECT_TRUE(instance->get_state_bundle());
}

TEST(FlushFence, AFlushCrossedByAnEditLeavesNoFenceToCaptureWith) {
    auto instance = make_instance(test_class("EditDuringFlush", DTP_SYNTH_CID));
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(48000, kFenceBlockFrames)); // only an active plug-in is called by a flush
    // A pending change is needed here: a flush with nothing pending makes no plug-in call, so no
    // edit could cross it.
    ASSERT_TRUE(instance->set_parameter_normalized(DTP_SYNTH_PARAM_BEND, 0.75f));
    EXPECT_EQ(instance->flush_pending_state_changes(), std::unexpected(PluginProcessError{-6}));
    // The failed flush leaves the fence empty instead of at an older count. That is why the
    // capture below reports a missing fence and not a crossed edit.
    EXPECT_EQ(instance->flush_fence(), std::nullopt);
    auto bundle = instance->get_state_bundle();
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().display(), "StateFailed: VST3 state capture has no completed parameter flush fence");
}

} // namespace
