// The host's event lists and parameter changes driven by a real plug-in: the
// test bundles read them and write into them through their own C declarations
// inside process(), so a layout or method-order mistake shows as wrong audio
// or wrong events.

#include "daw/plugin_vst3/abi/component.hpp"
#include "daw/plugin_vst3/abi/processor.hpp"
#include "daw/plugin_vst3/host_application.hpp"
#include "daw/plugin_vst3/host_event_list.hpp"
#include "daw/plugin_vst3/host_output_event_list.hpp"
#include "daw/plugin_vst3/host_parameter_changes.hpp"
#include "daw/plugin_vst3/input_event_conversion.hpp"
#include "daw/plugin_vst3/module_cache.hpp"
#include "daw/plugin_vst3/note_ids.hpp"
#include "daw/plugin_vst3/output_event_conversion.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace daw::plugin_vst3 {
namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::plugin_vst3::testing::test_bundle;

constexpr int kFrames = 64;

// One live component and processor of a test bundle, set up for 64 frames.
class LivePlugin {
public:
    LivePlugin(const char* bundle, const char* cid16) {
        auto loaded = process_module_cache()->load(test_bundle(bundle));
        EXPECT_TRUE(loaded) << loaded.error().display();
        if (!loaded) return;
        module_ = *loaded;
        abi::Uid cid;
        std::memcpy(cid.bytes.data(), cid16, 16);
        void* obj = nullptr;
        if (module_->factory().createInstance(cid.data(), abi::IComponent::iid.data(), &obj) != abi::kResultOk) return;
        component = VstRef<abi::IComponent>::adopt(static_cast<abi::IComponent*>(obj));
        EXPECT_EQ(component->initialize(host_.get()), abi::kResultOk);
        processor = query_interface<abi::IAudioProcessor>(component.get());
        abi::ProcessSetup setup{abi::kRealtime, abi::kSample32, kFrames, 48000.0};
        EXPECT_EQ(processor->setupProcessing(setup), abi::kResultOk);
        EXPECT_EQ(component->setActive(1), abi::kResultOk);
        EXPECT_EQ(processor->setProcessing(1), abi::kResultOk);
    }
    ~LivePlugin() {
        if (!processor) return;
        processor->setProcessing(0);
        component->setActive(0);
        component->terminate();
    }
    LivePlugin(const LivePlugin&) = delete;
    LivePlugin& operator=(const LivePlugin&) = delete;

    VstRef<abi::IComponent> component;
    VstRef<abi::IAudioProcessor> processor;

private:
    VstRef<HostApplication> host_ = make_vst_object<HostApplication>();
    std::shared_ptr<Vst3Module> module_;
};

// Stereo in and out on bus 0 (and an empty side-chain bus for the synth).
struct StereoBuffers {
    std::vector<float> in_left = std::vector<float>(kFrames, 1.0f), in_right = std::vector<float>(kFrames, 1.0f);
    std::vector<float> out_left = std::vector<float>(kFrames, 9.0f), out_right = std::vector<float>(kFrames, 9.0f);
    float* in_channels[2] = {in_left.data(), in_right.data()};
    float* out_channels[2] = {out_left.data(), out_right.data()};
    abi::AudioBusBuffers inputs[2] = {};
    abi::AudioBusBuffers outputs[1] = {};

    abi::ProcessData data(int num_inputs) {
        inputs[0].numChannels = 2;
        inputs[0].channelBuffers32 = in_channels;
        outputs[0].numChannels = 2;
        outputs[0].channelBuffers32 = out_channels;
        abi::ProcessData d{};
        d.processMode = abi::kRealtime;
        d.symbolicSampleSize = abi::kSample32;
        d.numSamples = kFrames;
        d.numInputs = num_inputs;
        d.numOutputs = 1;
        d.inputs = inputs;
        d.outputs = outputs;
        return d;
    }
};

TEST(EventListsWithPlugin, GainReadsAParameterChangeAtItsSampleOffset) {
    LivePlugin gain("Gain", DTP_GAIN_COMPONENT_CID);
    ASSERT_TRUE(gain.processor);
    auto changes = make_vst_object<HostParameterChanges>(4);
    ASSERT_TRUE(changes->try_add(DTP_GAIN_PARAM_GAIN, 32, 0.25));
    StereoBuffers buffers;
    abi::ProcessData data = buffers.data(1);
    data.inputParameterChanges = changes.get();
    ASSERT_EQ(gain.processor->process(data), abi::kResultOk);
    // The gain effect scales by twice its parameter: 0.5 before the change, 0.25 after.
    EXPECT_EQ(buffers.out_left[31], 1.0f);
    EXPECT_EQ(buffers.out_left[32], 0.5f);
    EXPECT_EQ(buffers.out_right[63], 0.5f);
}

TEST(EventListsWithPlugin, SynthReadsInputEventsAndAddsOutputEvents) {
    LivePlugin synth("Synth", DTP_SYNTH_CID);
    ASSERT_TRUE(synth.processor);
    auto input = make_vst_object<HostEventList>();
    auto output = make_vst_object<HostOutputEventList>();
    output->set_limits(kFrames, 1);
    // A note that starts at 8 and is ended at 40 by a velocity-0 note-on.
    for (const TimedMidiEvent& e : {TimedMidiEvent::note_on(2, 69, 127, 8), TimedMidiEvent::note_on(2, 69, 0, 40)}) {
        ASSERT_TRUE(input->try_append(*vst3_note_event_from_midi(e, daw::plugin_vst3::kNoNoteId)));
    }
    StereoBuffers buffers;
    abi::ProcessData data = buffers.data(0);
    data.inputEvents = input.get();
    data.outputEvents = output.get();
    ASSERT_EQ(synth.processor->process(data), abi::kResultOk);

    EXPECT_EQ(buffers.out_left[7], 0.0f);
    EXPECT_NE(buffers.out_left[12], 0.0f);
    EXPECT_EQ(buffers.out_left[40], 0.0f);
    EXPECT_EQ(buffers.out_left[63], 0.0f);

    // The synth echoes its notes and follows each note-on with CC 1 = pitch.
    std::vector<TimedMidiEvent> echoed;
    for (const abi::Event& e : output->events()) {
        const auto converted = vst3_output_event_to_timed_midi(e, output->block_frames(), output->event_output_bus_count());
        ASSERT_TRUE(converted);
        echoed.push_back(*converted);
    }
    EXPECT_EQ(echoed, (std::vector<TimedMidiEvent>{{MidiEventKind::NoteOn, 2, 69, 127, 8},
                                                   {MidiEventKind::ControlChange, 2, 1, 69, 8},
                                                   {MidiEventKind::NoteOff, 2, 69, 0, 40}}));
}

} // namespace
} // namespace daw::plugin_vst3
