// Rendering blocks through real test bundles with process_audio: status codes,
// audio in and out, MIDI in as events and mapped parameter changes, MIDI out
// back into engine events, the plug-in's own result codes, and the pending
// change flush, and blocks split where parameter changes fall. Every render
// after activation runs inside the allocation trap.

#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/testing/allocation_trap.hpp"

#include "outside_bundles.hpp"
#include "test_bundle_ids.h"
#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::audio_api::FixedMidiEventBuffer;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_api::PluginProcessBlock;
using daw::plugin_api::PluginProcessError;
using daw::plugin_vst3::Vst3PluginInstance;
using namespace daw::plugin_vst3::testing;

// The block limit given to activate: 256 frames are accepted, 257 are refused.
constexpr std::uint32_t kMaxFrames = 256;

// The process hooks of a test bundle.
struct ProcessHooks {
    // The pointers stay null when the bundle does not load or lacks the symbol, so tests assert
    // the hook they need before calling it.
    void (*set_result)(std::int32_t) = nullptr;
    std::int64_t (*calls)() = nullptr;
    void (*last_context)(abi::ProcessContext*) = nullptr;

    explicit ProcessHooks(std::string_view bundle) {
        // Loading through the process-wide cache gives the module that the instances use. The
        // hooks then act on the counters and results of that very module, which all its instances
        // in this process share.
        auto module = daw::plugin_vst3::process_module_cache()->load(test_bundle(bundle));
        if (!module) return;
        void* handle = (*module)->library().handle();
        set_result = reinterpret_cast<void (*)(std::int32_t)>(::dlsym(handle, "dtp_test_set_process_result"));
        calls = reinterpret_cast<std::int64_t (*)()>(::dlsym(handle, "dtp_test_process_calls"));
        last_context = reinterpret_cast<void (*)(abi::ProcessContext*)>(::dlsym(handle, "dtp_test_last_context"));
    }
};

// One block's buffers: stereo input (left 0.25, right 0.75 unless changed),
// stereo output prefilled with 9, the MIDI in and out.
struct Block {
    // The prefill of 9 is a value the test plug-ins do not produce here, so an untouched output
    // can be told from rendered silence, which is 0.
    explicit Block(std::uint32_t frames) : frames(frames), input(2 * frames), output(2 * frames, 9.0f) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            input[2 * i] = 0.25f;
            input[2 * i + 1] = 0.75f;
        }
        context.sample_rate = 48000;
        context.frames = frames;
        context.musical = daw::transport::ProcessContext::Musical{};
    }

    // Renders through `instance` inside the allocation trap.
    std::expected<void, PluginProcessError> render(Vst3PluginInstance& instance, bool with_input = true) {
        std::optional<daw::audio_api::InputAudioBuffer> in;
        if (with_input) in = *daw::audio_api::InputAudioBuffer::create(input, frames, 2);
        // Built before the trap, so the cost of setting up the block does not count against
        // process_audio.
        auto block = PluginProcessBlock::create(context, in, *daw::audio_api::OutputAudioBuffer::create(output, frames, 2),
                                                midi, midi_out);
        EXPECT_TRUE(block);
        std::expected<void, PluginProcessError> result;
        DAW_EXPECT_NO_ALLOCATION(result = instance.process_audio(*block));
        return result;
    }
    // Samples are interleaved: frame 32 has its left sample at index 64 and its right one at 65.
    [[nodiscard]] float left(std::uint32_t i) const { return output[2 * i]; }
    [[nodiscard]] float right(std::uint32_t i) const { return output[2 * i + 1]; }
    // Copies the events into a vector so that they can be compared with an expected list.
    [[nodiscard]] std::vector<TimedMidiEvent> midi_output() const {
        return {midi_out.events().begin(), midi_out.events().end()};
    }

    std::uint32_t frames;
    std::vector<float> input, output;
    std::vector<TimedMidiEvent> midi;
    FixedMidiEventBuffer midi_out;
    daw::transport::ProcessContext context;
};

// Makes an instance that is ready to render. It returns null if instantiation fails, so callers
// assert the pointer first; a failed activation is reported here, but the instance is still
// returned.
std::unique_ptr<Vst3PluginInstance> active(const daw::plugin_api::PluginIdentifier& id,
                                           daw::plugin_api::AudioInputRole input_role = daw::plugin_api::AudioInputRole::Main) {
    auto instance = make_instance(id);
    if (!instance) return nullptr;
    // The role is chosen while the instance is still inactive, ahead of activate.
    instance->set_audio_input_role(input_role);
    const auto activated = instance->activate(48000, kMaxFrames);
    // gtest evaluates the streamed text only when the expectation fails, so error() is not read
    // after a success.
    EXPECT_TRUE(activated) << activated.error().display();
    return instance;
}

TEST(Vst3Processing, StatusCodesOfTheHost) {
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    Block block(64);
    // The host's own refusals use small negative codes: -1 without activation and, below, -2 for a
    // block over the limit.
    EXPECT_EQ(block.render(*instance), std::unexpected(PluginProcessError{-1})) << "not active";
    ASSERT_TRUE(instance->activate(48000, kMaxFrames));
    Block empty(0);
    // An empty block succeeds, so a caller need not filter out zero lengths.
    EXPECT_TRUE(empty.render(*instance)) << "nothing to do";
    Block too_long(kMaxFrames + 1);
    EXPECT_EQ(too_long.render(*instance), std::unexpected(PluginProcessError{-2}));
    EXPECT_EQ(too_long.left(0), 9.0f) << "a failed block leaves the output alone";
    // The limit itself is allowed; only longer blocks are refused.
    Block exact(kMaxFrames);
    EXPECT_TRUE(exact.render(*instance));
}

TEST(Vst3Processing, EffectScalesItsInputAndRendersSilenceWithoutOne) {
    auto gain = active(gain_class());
    ASSERT_TRUE(gain);
    Block block(64);
    ASSERT_TRUE(block.render(*gain));
    // Twice the gain parameter (0.5): the input unchanged, channel by channel.
    EXPECT_EQ(block.left(0), 0.25f);
    EXPECT_EQ(block.right(63), 0.75f);
    // Reuses the block, whose output still holds the first render, so the zeros prove that silence
    // was written over it.
    ASSERT_TRUE(block.render(*gain, false));
    EXPECT_EQ(block.left(10), 0.0f);
    EXPECT_EQ(block.right(10), 0.0f);

    Block short_output(64);
    // Cut to 64 floats, which is one channel of 64 frames. The render still counts as a success.
    short_output.output.resize(64); // a mono-length output is not written
    auto made = PluginProcessBlock::create(short_output.context, std::nullopt,
                                           *daw::audio_api::OutputAudioBuffer::create(short_output.output, 64, 1), {},
                                           short_output.midi_out);
    ASSERT_TRUE(made);
    EXPECT_TRUE(gain->process_audio(*made));
    EXPECT_EQ(short_output.output[0], 9.0f);
}

TEST(Vst3Processing, ParameterSetOnTheAudioThreadReachesThePluginAtItsOffset) {
    auto gain = active(gain_class());
    ASSERT_TRUE(gain);
    EXPECT_FALSE(gain->set_parameter_normalized_at(4242, 0, 0.5f)) << "unknown id";
    ASSERT_TRUE(gain->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 32, 0.25f));
    Block block(64);
    ASSERT_TRUE(block.render(*gain));
    // The plug-in multiplies by twice the gain: frame 31 gives 0.25 * 2 * 0.5 = 0.25 and frame 32
    // gives 0.25 * 2 * 0.25 = 0.125.
    EXPECT_EQ(block.left(31), 0.25f);
    EXPECT_EQ(block.left(32), 0.125f) << "gain 0.25 from frame 32";

    ASSERT_TRUE(gain->set_parameter_normalized_at(DTP_GAIN_PARAM_OVERDRIVE, 0, 1.7f));
    const std::size_t overdrive = gain->param_index_by_id().at(DTP_GAIN_PARAM_OVERDRIVE);
    EXPECT_EQ(overdrive, 3u) << "after the parameter whose record failed";
    EXPECT_EQ(gain->parameter_store()->get_or_zero(overdrive), 1.0f)
        << "clamped";
    Block again(64);
    // The set value reaches the processor only with a block, so this render must come before the
    // state is read.
    ASSERT_TRUE(again.render(*gain));
    // The component's state holds its parameters as floats after an 8-byte
    // header; the overdrive (first 1.5) now holds what was set.
    const auto state = gain->get_state();
    ASSERT_TRUE(state);
    // Four floats after the header make 24 bytes, one for each parameter including the one whose
    // record failed.
    ASSERT_EQ(state->size(), 8u + 4 * 4);
    float overdrive_in_plugin = 0.0f;
    // Parameter 3 starts at byte 8 + 12 = 20. memcpy reads it without any demand on the alignment
    // of the bytes.
    std::memcpy(&overdrive_in_plugin, state->data() + 8 + 4 * 3, 4);
    EXPECT_EQ(overdrive_in_plugin, 1.0f) << "the change reached the plug-in under its own id";
}

// AGain takes the last point of a call for the whole call: the block is
// processed in one call per frame where a change falls, so each change
// still acts on its own frame, whatever the block size, and every call is
// told where in the project it starts.
TEST(Vst3Processing, ChangesInsideABlockActOnTheirFramesWhereThePluginTakesOneValuePerCall) {
    // The test needs this bundle and fails, not skips, when it is absent.
    ASSERT_TRUE(outside_bundles_present({"again.vst3"}));
    auto again = active(again_class());
    ASSERT_TRUE(again);
    constexpr std::uint32_t kAgainGain = 0;
    // The rows share one instance and build on each other: the gain left by one row gives
    // left_before of the next. The first sets 0.5, so the second starts from 0.25 * 0.5 = 0.125.
    // Reordering the rows changes the expected values.
    struct Case {
        const char* name;
        std::uint32_t offset;
        float value;
        float left_before, left_after;
    } const cases[] = {
        {"a change at frame 100", 100, 0.5f, 0.25f, 0.125f},
        {"a change at the last frame", 255, 1.0f, 0.125f, 0.25f},
        {"a change at frame 0", 0, 0.5f, 0.125f, 0.125f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(again->set_parameter_normalized_at(kAgainGain, c.offset, c.value));
        Block block(kMaxFrames);
        ASSERT_TRUE(block.render(*again));
        // A change at frame 0 has no frame before it, and the unsigned subtraction would wrap.
        if (c.offset > 0) {
            EXPECT_FLOAT_EQ(block.left(c.offset - 1), c.left_before);
        }
        EXPECT_FLOAT_EQ(block.left(c.offset), c.left_after);
        // The right input is 0.75, three times the left, so the same gain gives three times the
        // output.
        EXPECT_FLOAT_EQ(block.right(kMaxFrames - 1), 3 * c.left_after) << "on to the block's end";
    }

    // The same split seen from inside a plug-in that counts its calls and keeps the last context.
    ProcessHooks hooks("Gain");
    ASSERT_NE(hooks.calls, nullptr);
    auto gain = active(gain_class());
    ASSERT_TRUE(gain);
    ASSERT_TRUE(gain->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 40, 0.25f));
    Block block(64);
    block.context.sample_position = 1000;
    const std::int64_t before = hooks.calls();
    ASSERT_TRUE(block.render(*gain));
    // A change at frame 40 of 64 divides the block into frames 0 to 39 and 40 to 63.
    EXPECT_EQ(hooks.calls(), before + 2);
    abi::ProcessContext seen{};
    hooks.last_context(&seen);
    EXPECT_EQ(seen.projectTimeSamples, 1040) << "the second call starts at the change";
    // This is the first block since activation, so the count began at 0 and has advanced by the
    // first call's 40 frames.
    EXPECT_EQ(seen.continousTimeSamples, 40);
    EXPECT_EQ(block.left(39), 0.25f);
    EXPECT_EQ(block.left(40), 0.125f);
}

TEST(Vst3Processing, MappedControllerBecomesAParameterChangeForProcessorAndControllerAndUnmappedOnesAreCounted) {
    auto gain = active(gain_class());
    ASSERT_TRUE(gain);
    Block block(64);
    // CC 7 on channel 3 is mapped. CC 8 and the program change are not, which makes the 2 in the
    // message at the end.
    block.midi = {TimedMidiEvent::control_change(3, 7, 127, 16), TimedMidiEvent::control_change(3, 8, 1, 20),
                  {MidiEventKind::ProgramChange, 0, 4, 0, 30}};
    ASSERT_TRUE(block.render(*gain));
    EXPECT_EQ(block.left(15), 0.25f);
    // Value 127 becomes 127 / 127 = 1, and 0.25 * 2 * 1 gives 0.5.
    EXPECT_EQ(block.left(16), 0.5f) << "CC 7 on channel 4 sets the gain to 1 at its offset";
    EXPECT_EQ(gain->parameter_store()->get_or_zero(0), 1.0f);
    // The separate controller hears of the mapped change too.
    EXPECT_NE(gain->controller()->getParamNormalized(DTP_GAIN_PARAM_GAIN), 1.0);
    // Rendering alone does not reach the controller: the change waits until post_changes hands it
    // over, which is why the value is checked on both sides of this call.
    gain->controller_param_sync()->post_changes();
    EXPECT_EQ(gain->controller()->getParamNormalized(DTP_GAIN_PARAM_GAIN), 1.0);

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(gain->deactivate());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vst3] DTP Gain: dropped 2 unmapped MIDI CC events (IMidiMapping)\n");
}

TEST(Vst3Processing, InstrumentPlaysNotesFromSilenceAndSendsItsMidiBack) {
    auto synth = active(synth_class());
    ASSERT_TRUE(synth);
    Block block(128);
    // The note sounds from frame 8 until the note-on with velocity 0 at frame 100, so the frames
    // checked below lie before, inside and after it.
    block.midi = {TimedMidiEvent::note_on(2, 69, 127, 8), TimedMidiEvent::pitch_bend(0, 8192, 9),
                  TimedMidiEvent::note_on(2, 69, 0, 100)};
    ASSERT_TRUE(block.render(*synth, false));
    EXPECT_EQ(block.left(7), 0.0f) << "an instrument starts from silence";
    EXPECT_NE(block.left(20), 0.0f);
    EXPECT_EQ(block.left(20), block.right(20));
    EXPECT_EQ(block.left(110), 0.0f) << "the velocity-0 note-on ended the note";
    // The bend arrives as a parameter change and not as an event, so it shows up in the store and
    // is absent from the echoed MIDI.
    const auto bend_index = synth->param_index_by_id().at(DTP_SYNTH_PARAM_BEND);
    // The 14-bit bend range ends at 16383, so the centre 8192 lands slightly above 0.5. The
    // expected value is narrowed to float like the stored one.
    EXPECT_EQ(synth->parameter_store()->get_or_zero(bend_index), static_cast<float>(8192.0 / 16383.0));

    // The synth echoes its note events and adds CC 1 after each note-on. The
    // velocity-0 note-on reached it as a note-off.
    EXPECT_EQ(block.midi_output(), (std::vector<TimedMidiEvent>{{MidiEventKind::NoteOn, 2, 69, 127, 8},
                                                                {MidiEventKind::ControlChange, 2, 1, 69, 8},
                                                                {MidiEventKind::NoteOff, 2, 69, 0, 100}}));
}

TEST(Vst3Processing, InstrumentHearsOnlyTheLeftInputOnItsMonoSideChain) {
    auto synth = active(synth_class(), daw::plugin_api::AudioInputRole::SideChain);
    ASSERT_TRUE(synth);
    Block block(64);
    ASSERT_TRUE(block.render(*synth));
    // The left input alone gives 0.25; a mix of both channels would give 0.5 or 1.
    EXPECT_EQ(block.left(5), 0.25f) << "the synth adds its mono side-chain to its output";
    EXPECT_EQ(block.right(5), 0.25f);
}

TEST(Vst3Processing, AnInstrumentGivenTheMainInputHearsNothingOnItsSideChain) {
    // The input role is left at its default, Main, unlike in the side-chain test.
    auto synth = active(synth_class());
    ASSERT_TRUE(synth);
    Block block(64);
    ASSERT_TRUE(block.render(*synth));
    // No note is played, so 0 in place of the prefilled 9 shows that the block was rendered and
    // the input stayed out of it.
    EXPECT_EQ(block.left(5), 0.0f) << "the block's input went to the main bus, not the side chain";
    EXPECT_EQ(block.right(5), 0.0f);
}

// The continuous count runs on through seeks and loops, the system time is a
// monotonic clock; both are flagged valid in every block.
TEST(Vst3Processing, ContextCarriesSystemTimeAndAContinuousSampleCount) {
    ProcessHooks hooks("Plain");
    ASSERT_NE(hooks.last_context, nullptr);
    auto instance = active(plain_class());
    ASSERT_TRUE(instance);
    struct Step {
        std::uint64_t position;
        std::uint32_t frames;
        // The sum of the frames of all earlier steps: 0, 64, 64 + 128 = 192, then 192 + 32 = 224.
        // It ignores the jump to 96000 and the one back to 10.
        std::int64_t continuous;
    } const steps[] = {{0, 64, 0}, {64, 128, 64}, {96000, 32, 192}, {10, 64, 224}};
    std::int64_t last_time = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.position);
        Block block(step.frames);
        block.context.sample_position = step.position;
        ASSERT_TRUE(block.render(*instance));
        abi::ProcessContext seen{};
        hooks.last_context(&seen);
        EXPECT_EQ(seen.projectTimeSamples, static_cast<std::int64_t>(step.position));
        EXPECT_EQ(seen.continousTimeSamples, step.continuous);
        EXPECT_EQ(seen.state & (abi::kSystemTimeValid | abi::kContTimeValid), abi::kSystemTimeValid | abi::kContTimeValid);
        // Equal times are allowed, because two short blocks may read the same clock value.
        EXPECT_GE(seen.systemTime, last_time);
        last_time = seen.systemTime;
    }
    // Times that stayed at 0 would pass the comparison in the loop but fail here.
    EXPECT_GT(last_time, 0);
}

TEST(Vst3Processing, PluginResultsFalseIsAcceptedOthersFailTheBlockWithoutOutput) {
    ProcessHooks hooks("Synth");
    ASSERT_TRUE(hooks.set_result);
    auto synth = active(synth_class());
    ASSERT_TRUE(synth);

    // The forced result belongs to the module and stays in force for later calls until it is set
    // again.
    hooks.set_result(abi::kResultFalse);
    Block accepted(64);
    accepted.midi = {TimedMidiEvent::note_on(0, 60, 127, 0)};
    EXPECT_TRUE(accepted.render(*synth));
    EXPECT_NE(accepted.left(10), 9.0f);
    // The echoed note-on and the CC 1 that the synth adds after it.
    EXPECT_EQ(accepted.midi_output().size(), 2u);

    hooks.set_result(abi::kInvalidArgument);
    Block refused(64);
    refused.midi = {TimedMidiEvent::note_on(0, 62, 127, 0)};
    // The plug-in's code is passed on unchanged as the block's error.
    EXPECT_EQ(refused.render(*synth), std::unexpected(PluginProcessError{abi::kInvalidArgument}));
    EXPECT_EQ(refused.left(10), 9.0f) << "audio left untouched";
    EXPECT_TRUE(refused.midi_output().empty()) << "no MIDI out";
    // Must come before the next render, and also keeps the forced failure from reaching later
    // tests that use this module.
    hooks.set_result(abi::kResultOk);

    Block after(64);
    // This block has no MIDI input, so an event in its output could only be left over from the
    // refused block.
    EXPECT_TRUE(after.render(*synth));
    EXPECT_TRUE(after.midi_output().empty()) << "the refused block's events were not kept";
}

TEST(Vst3Processing, FlushHandsPendingChangesOverAndSetsTheFence) {
    ProcessHooks hooks("Gain");
    ASSERT_TRUE(hooks.calls);
    auto gain = active(gain_class());
    ASSERT_TRUE(gain);
    // The counter belongs to the module and may have been raised by earlier tests, so calls are
    // counted from here.
    const std::int64_t before = hooks.calls();
    ASSERT_TRUE(gain->flush_pending_state_changes());
    EXPECT_EQ(hooks.calls(), before) << "nothing pending, no plug-in call";
    // An empty flush completes too and sets the fence, so state can be captured without any change
    // having been made.
    EXPECT_EQ(gain->flush_fence(), std::optional<std::uint64_t>(gain->controller_edit_count()));

    ASSERT_TRUE(gain->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 40, 0.25f));
    ASSERT_TRUE(gain->flush_pending_state_changes());
    // The flush makes exactly one process call of its own to hand over the change, without a block
    // from the engine.
    EXPECT_EQ(hooks.calls(), before + 1);
    Block block(64);
    ASSERT_TRUE(block.render(*gain));
    EXPECT_EQ(block.left(0), 0.125f) << "the flushed gain applies from the start, not at offset 40";
}

// The plug-in may be called to process only between activation and
// deactivation: an inactive instance keeps what a flush finds pending and hands
// it over in its first block, from the block's start.
TEST(Vst3Processing, AnInactiveInstanceKeepsFlushedChangesForItsFirstBlock) {
    ProcessHooks hooks("Gain");
    ASSERT_TRUE(hooks.calls);
    struct Case {
        const char* what;
        bool activated_before;
    };
    // An instance that was active once must behave like one that never was, so a deactivated
    // plug-in is not called either.
    for (const Case c : {Case{"never activated", false}, Case{"deactivated", true}}) {
        auto gain = make_instance(gain_class());
        ASSERT_TRUE(gain);
        if (c.activated_before) {
            ASSERT_TRUE(gain->activate(48000, kMaxFrames));
            ASSERT_TRUE(gain->deactivate());
        }
        // Parameters can be set while the instance is inactive; the offset 40 shows below whether
        // the old position survives the flush.
        ASSERT_TRUE(gain->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 40, 0.25f));
        const std::int64_t before = hooks.calls();
        ASSERT_TRUE(gain->flush_pending_state_changes()) << c.what;
        EXPECT_EQ(hooks.calls(), before) << c.what << ": no process call outside the processing state";
        EXPECT_EQ(gain->flush_fence(), std::optional<std::uint64_t>(gain->controller_edit_count())) << c.what;
        // A second flush must neither lose the kept change nor report a failure for it.
        ASSERT_TRUE(gain->flush_pending_state_changes()) << c.what << ": flushing again keeps them still";

        ASSERT_TRUE(gain->activate(48000, kMaxFrames));
        Block block(64);
        ASSERT_TRUE(block.render(*gain));
        // One call shows that the kept change no longer sits at frame 40, where it would have
        // split the block into two calls.
        EXPECT_EQ(hooks.calls(), before + 1) << c.what;
        EXPECT_EQ(block.left(0), 0.125f) << c.what << ": the kept gain applies from the first block's start";
    }
}

} // namespace
