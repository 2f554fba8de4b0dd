// Drives the test bundles through the host's own interface declarations. The
// bundles are written against a separate C declaration set, so a wrong method
// order, signature, id or record layout on either side shows up here as a
// wrong answer.

#include "daw/plugin_vst3/abi/component.hpp"
#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/abi/events.hpp"
#include "daw/plugin_vst3/abi/messages.hpp"
#include "daw/plugin_vst3/abi/processor.hpp"
#include "daw/plugin_vst3/host_application.hpp"
#include "daw/plugin_vst3/module_cache.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_vst3::HostApplication;
using daw::plugin_vst3::make_vst_object;
using daw::plugin_vst3::query_interface;
using daw::plugin_vst3::VstRef;
using daw::plugin_vst3::testing::PluginLog;
using daw::plugin_vst3::testing::test_bundle;
using ::testing::Contains;

// Copies exactly 16 bytes and no terminating NUL, so the argument must hold at least 16 readable
// characters. That is why the made-up id "NoSuchClass00000" below is padded with zeros to 16.
abi::Uid cid_of(const char* sixteen_chars) {
    abi::Uid uid;
    std::memcpy(uid.bytes.data(), sixteen_chars, 16);
    return uid;
}

// Asks the factory for the class under the interface id of I, so the returned void pointer can be
// cast straight to I. The reference that createInstance hands out passes to the VstRef through
// adopt. Any result but kResultOk gives an empty VstRef, which lets a test check a refusal with
// EXPECT_FALSE.
template <class I>
VstRef<I> create(abi::IPluginFactory& factory, const abi::Uid& cid) {
    void* obj = nullptr;
    if (factory.createInstance(cid.data(), I::iid.data(), &obj) != abi::kResultOk) return {};
    return VstRef<I>::adopt(static_cast<I*>(obj));
}

// Reads up to the first zero unit, so the array must be terminated. Comparing the resulting
// strings compares the text, where comparing the raw arrays would compare addresses.
std::u16string text(const abi::TChar* units) { return std::u16string(units); }

// A minimal event list, enough to carry events into and out of process().
class EventList final : public daw::plugin_vst3::VstObject<EventList, abi::IEventList> {
public:
    std::vector<abi::Event> events;
    abi::int32 getEventCount() override { return static_cast<abi::int32>(events.size()); }
    // The index is checked while it is still signed, so a negative one is refused before the cast
    // to size_t could turn it into a huge value. The caller receives a copy of the stored event.
    abi::tresult getEvent(abi::int32 index, abi::Event* e) override {
        if (e == nullptr || index < 0 || index >= getEventCount()) return abi::kInvalidArgument;
        *e = events[static_cast<std::size_t>(index)];
        return abi::kResultOk;
    }
    // Stores a copy of the record, so the caller's event need not outlive the call and the test
    // can inspect it after process() has returned.
    abi::tresult addEvent(abi::Event* e) override {
        events.push_back(*e);
        return abi::kResultOk;
    }
};

class AbiConformance : public ::testing::Test {
protected:
    PluginLog log;
    VstRef<HostApplication> host = make_vst_object<HostApplication>();

    // Every call adds the module to modules_, which keeps the returned reference valid until the
    // fixture is destroyed. The load is checked with EXPECT_TRUE because the ASSERT macros need a
    // function that returns void.
    abi::IPluginFactory& factory(const char* bundle) {
        auto module = daw::plugin_vst3::process_module_cache()->load(test_bundle(bundle));
        EXPECT_TRUE(module) << module.error().display();
        modules_.push_back(*module);
        return (*module)->factory();
    }

private:
    // Objects created in a test body are locals and are released before the fixture's members, so
    // these references keep the modules loaded until then. Being declared last, the vector is also
    // destroyed before host and log.
    std::vector<std::shared_ptr<daw::plugin_vst3::Vst3Module>> modules_;
};

// Reads the same factory through its successive interfaces, comparing strings and numbers at
// different offsets of each record, so a shifted field would appear as a wrong value.
TEST_F(AbiConformance, FactoryRecordsAndClassCreation) {
    abi::IPluginFactory& gain = factory("Gain");
    auto factory2 = query_interface<abi::IPluginFactory2>(&gain);
    ASSERT_TRUE(factory2);
    ASSERT_EQ(gain.countClasses(), 2);
    abi::PClassInfo2 info{};
    ASSERT_EQ(factory2->getClassInfo2(0, &info), abi::kResultOk);
    EXPECT_EQ(abi::uid_from(info.cid), cid_of(DTP_GAIN_COMPONENT_CID));
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(info.vendor, "DTP Class Vendor");
    EXPECT_STREQ(info.version, "1.0.0");
    EXPECT_STREQ(info.sdkVersion, "VST 3.7.0");
    abi::PFactoryInfo factory_info{};
    ASSERT_EQ(gain.getFactoryInfo(&factory_info), abi::kResultOk);
    EXPECT_STREQ(factory_info.vendor, "DTP Factory Vendor");
    EXPECT_STREQ(factory_info.email, "dtp@example.invalid");
    EXPECT_EQ(factory_info.flags, 1 << 4);

    // The first request fails on an unknown class id. The second names a class that exists but
    // asks for an interface it lacks, since Gain keeps its controller in a class of its own.
    EXPECT_FALSE(create<abi::IComponent>(gain, cid_of("NoSuchClass00000")));
    EXPECT_FALSE(create<abi::IEditController>(gain, cid_of(DTP_GAIN_COMPONENT_CID)));
    // A factory must refuse the interfaces it does not implement: CatalogFactory1 has no
    // IPluginFactory2, and Gain answers to that one but not to IPluginFactory3.
    EXPECT_FALSE(query_interface<abi::IPluginFactory2>(&factory("CatalogFactory1")));
    EXPECT_FALSE(query_interface<abi::IPluginFactory3>(&gain));

    // The wide record, field by field.
    auto factory3 = query_interface<abi::IPluginFactory3>(&factory("Unicode"));
    ASSERT_TRUE(factory3);
    abi::PClassInfoW wide{};
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &wide), abi::kResultOk);
    EXPECT_EQ(abi::uid_from(wide.cid), cid_of(DTP_GAIN_COMPONENT_CID));
    EXPECT_EQ(wide.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(wide.category, "Audio Module Class");
    // The last character lies outside the 16-bit range and takes two UTF-16 units, while the two
    // before it take one each, so the name also shows that surrogate pairs arrive intact.
    EXPECT_EQ(text(wide.name), u"DTP Wide Gain \u00FC \u266B \U0001D11E");
    EXPECT_STREQ(wide.subCategories, "Fx|Dynamics");
    EXPECT_EQ(text(wide.vendor), u"DTP W\u00EFde Vendor");
    EXPECT_EQ(text(wide.version), u"3.1.4");
    EXPECT_EQ(text(wide.sdkVersion), u"VST 3.7.0");
    EXPECT_EQ(factory3->getClassInfo2(0, &info), abi::kResultFalse) << "the narrow records say nothing";
    // An index past the end gives kInvalidArgument, which stays distinct from the kResultFalse for
    // a record the factory declines to fill.
    EXPECT_EQ(factory3->getClassInfoUnicode(2, &wide), abi::kInvalidArgument);
}

// Follows the order a host needs for a split plug-in: initialize the component, ask it for its
// controller's class id, create and initialize the controller, connect the two, then undo the
// steps.
TEST_F(AbiConformance, SeparateComponentAndControllerTalkThroughHostMessages) {
    abi::IPluginFactory& gain = factory("Gain");
    auto component = create<abi::IComponent>(gain, cid_of(DTP_GAIN_COMPONENT_CID));
    ASSERT_TRUE(component);
    ASSERT_EQ(component->initialize(host.get()), abi::kResultOk);
    // The name in the log line comes from the host object passed to initialize, so it shows that
    // the bundle could call back through the host's interface.
    EXPECT_THAT(log.calls(), Contains("initialize component host=DAW Plugin Host"));
    EXPECT_FALSE(query_interface<abi::IEditController>(component.get()));

    abi::TUID controller_cid{};
    ASSERT_EQ(component->getControllerClassId(controller_cid), abi::kResultOk);
    EXPECT_EQ(abi::uid_from(controller_cid), cid_of(DTP_GAIN_CONTROLLER_CID));
    // The controller is created from the id that the component reported, not from the constant, so
    // the id bytes are proven usable as well as equal.
    auto controller = create<abi::IEditController>(gain, abi::uid_from(controller_cid));
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->initialize(host.get()), abi::kResultOk);

    auto component_point = query_interface<abi::IConnectionPoint>(component.get());
    auto controller_point = query_interface<abi::IConnectionPoint>(controller.get());
    ASSERT_TRUE(component_point && controller_point);
    // Each connect call tells only the object it is called on about its peer, so linking both ways
    // takes two calls, and so does unlinking.
    EXPECT_EQ(component_point->connect(controller_point.get()), abi::kResultOk);
    EXPECT_EQ(controller_point->connect(component_point.get()), abi::kResultOk);
    EXPECT_THAT(log.calls(), Contains("notify dtp-hello value=42"));
    EXPECT_EQ(component_point->disconnect(controller_point.get()), abi::kResultOk);
    EXPECT_EQ(controller_point->disconnect(component_point.get()), abi::kResultOk);

    // Both ends are disconnected before either object is terminated, and the controller,
    // initialized last, is terminated first.
    EXPECT_EQ(controller->terminate(), abi::kResultOk);
    EXPECT_EQ(component->terminate(), abi::kResultOk);
}

TEST_F(AbiConformance, ControllerParametersAndMidiMapping) {
    abi::IPluginFactory& gain = factory("Gain");
    auto controller = create<abi::IEditController>(gain, cid_of(DTP_GAIN_CONTROLLER_CID));
    ASSERT_TRUE(controller);
    // The count says four, yet index 2 below answers kResultFalse. An index below the count is
    // therefore no promise that its info can be read.
    ASSERT_EQ(controller->getParameterCount(), 4);
    abi::ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(0, info), abi::kResultOk);
    EXPECT_EQ(info.id, DTP_GAIN_PARAM_GAIN);
    EXPECT_EQ(text(info.title), u"Gain");
    EXPECT_EQ(text(info.units), u"dB");
    EXPECT_EQ(info.defaultNormalizedValue, 0.5);
    EXPECT_EQ(info.flags, abi::kCanAutomate);
    ASSERT_EQ(controller->getParameterInfo(1, info), abi::kResultOk);
    // In VST 3 a step count of n means n + 1 discrete states, so 2 describes a parameter with
    // three positions.
    EXPECT_EQ(info.stepCount, 2);
    EXPECT_EQ(controller->getParameterInfo(2, info), abi::kResultFalse);
    // Normalized values normally lie between 0 and 1. The 1.5 shows that the interface passes a
    // value outside that range through without clamping it.
    EXPECT_EQ(controller->getParamNormalized(DTP_GAIN_PARAM_OVERDRIVE), 1.5);
    EXPECT_EQ(controller->setParamNormalized(DTP_GAIN_PARAM_GAIN, 0.25), abi::kResultOk);
    // The values used here, such as 0.25 and 0.75, have exact binary forms, so they can be
    // compared for equality without a tolerance.
    EXPECT_EQ(controller->getParamNormalized(DTP_GAIN_PARAM_GAIN), 0.25);
    EXPECT_EQ(controller->normalizedParamToPlain(DTP_GAIN_PARAM_GAIN, 0.75), 0.75);
    abi::String128 shown{};
    EXPECT_EQ(controller->getParamStringByValue(DTP_GAIN_PARAM_GAIN, 0.5, shown), abi::kResultOk);
    EXPECT_EQ(text(shown), u"0.50");
    // A null view alone could also come from a call that landed in the wrong method. The log line
    // checked next proves that createView was reached and received the view name.
    EXPECT_EQ(controller->createView(abi::kEditorViewName), nullptr);
    EXPECT_THAT(log.calls(), Contains("createView editor"));

    auto mapping = query_interface<abi::IMidiMapping>(controller.get());
    ASSERT_TRUE(mapping);
    // Starting from kNoParamId means the later match with the gain parameter can only come from
    // the plug-in writing its answer.
    abi::ParamID id = abi::kNoParamId;
    // The arguments are bus, channel and controller number: controller 7 on channel 3 is mapped,
    // while controller 8 on channel 0 is not.
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 3, 7, id), abi::kResultOk);
    EXPECT_EQ(id, DTP_GAIN_PARAM_GAIN);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 8, id), abi::kResultFalse);
}

// Keeps the VST 3 call order: initialize, setup and arrangements while inactive, setActive,
// setProcessing, process, then the same states left in reverse.
TEST_F(AbiConformance, ProcessingCarriesBusesSetupAudioAndEventsBothWays) {
    abi::IPluginFactory& synth_factory = factory("Synth");
    auto synth = create<abi::IComponent>(synth_factory, cid_of(DTP_SYNTH_CID));
    ASSERT_TRUE(synth);
    ASSERT_EQ(synth->initialize(host.get()), abi::kResultOk);
    EXPECT_TRUE(query_interface<abi::IEditController>(synth.get())) << "a single-object plug-in";

    EXPECT_EQ(synth->getBusCount(abi::kAudio, abi::kInput), 2);
    EXPECT_EQ(synth->getBusCount(abi::kEvent, abi::kOutput), 1);
    abi::BusInfo bus{};
    ASSERT_EQ(synth->getBusInfo(abi::kAudio, abi::kInput, 1, bus), abi::kResultOk);
    EXPECT_EQ(bus.mediaType, abi::kAudio);
    EXPECT_EQ(bus.direction, abi::kInput);
    EXPECT_EQ(bus.channelCount, 1);
    EXPECT_EQ(bus.busType, abi::kAux);
    EXPECT_EQ(text(bus.name), u"Sidechain");
    EXPECT_EQ(bus.flags, abi::kDefaultActive);

    auto processor = query_interface<abi::IAudioProcessor>(synth.get());
    ASSERT_TRUE(processor);
    EXPECT_EQ(processor->canProcessSampleSize(abi::kSample32), abi::kResultOk);
    // The initializer is positional: mode, sample size, largest block, sample rate. The log prints
    // all four under their names, so swapped fields would show up there.
    abi::ProcessSetup setup{abi::kOffline, abi::kSample32, 64, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), abi::kResultOk);
    EXPECT_THAT(log.calls(), Contains("setupProcessing mode=2 size=0 max=64 rate=48000"));
    abi::SpeakerArrangement ins[2] = {abi::kEmpty, abi::kMono};
    abi::SpeakerArrangement outs[1] = {abi::kStereo};
    EXPECT_EQ(processor->setBusArrangements(ins, 2, outs, 1), abi::kResultOk);
    // Arrangements are speaker bit masks, printed in hexadecimal: kEmpty is 0, kMono is bit 19 or
    // 80000, and kStereo is the two lowest bits, 3.
    EXPECT_THAT(log.calls(), Contains("setBusArrangements in=[0,80000] out=[3]"));
    abi::SpeakerArrangement arrangement = 0;
    EXPECT_EQ(processor->getBusArrangement(abi::kInput, 1, arrangement), abi::kResultOk);
    EXPECT_EQ(arrangement, abi::kMono);
    ASSERT_EQ(synth->setActive(1), abi::kResultOk);
    ASSERT_EQ(processor->setProcessing(1), abi::kResultOk);

    constexpr int kFrames = 64;
    // The outputs start at 9.0, a value the checks below do not accept, so samples the plug-in
    // left unwritten would be noticed.
    std::vector<float> side(kFrames, 0.25f), left(kFrames, 9.0f), right(kFrames, 9.0f);
    float* side_channels[1] = {side.data()};
    float* out_channels[2] = {left.data(), right.data()};
    // Bus 0 stays zeroed, with no channels and no buffers, to match the kEmpty arrangement set
    // above. It must still be present because the side chain is found at index 1.
    abi::AudioBusBuffers inputs[2] = {};
    inputs[1].numChannels = 1;
    inputs[1].channelBuffers32 = side_channels;
    abi::AudioBusBuffers outputs[1] = {};
    outputs[0].numChannels = 2;
    outputs[0].channelBuffers32 = out_channels;

    auto input_events = make_vst_object<EventList>();
    auto output_events = make_vst_object<EventList>();
    abi::Event note{};
    note.sampleOffset = 16;
    note.flags = abi::kIsLive;
    note.type = abi::kNoteOnEvent;
    note.noteOn.channel = 2;
    note.noteOn.pitch = 69;
    note.noteOn.velocity = 1.0f;
    note.noteOn.noteId = -1;
    input_events->events.push_back(note);

    abi::ProcessContext context{};
    // The state bits tell the plug-in which optional fields are filled in; here only the tempo is
    // declared valid.
    context.state = abi::kTempoValid;
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    abi::ProcessData data{};
    data.processMode = abi::kOffline;
    data.symbolicSampleSize = abi::kSample32;
    data.numSamples = kFrames;
    data.numInputs = 2;
    data.numOutputs = 1;
    data.inputs = inputs;
    data.outputs = outputs;
    data.inputEvents = input_events.get();
    data.outputEvents = output_events.get();
    data.processContext = &context;
    ASSERT_EQ(processor->process(data), abi::kResultOk);

    // Before the note only the side-chain input sounds; from its offset the
    // voice adds to it, the same on both channels.
    EXPECT_EQ(left[0], 0.25f);
    // The note has offset 16, so sample 15 is the last one before it and must still equal the side
    // chain exactly. Sample 20 lies four samples into the note.
    EXPECT_EQ(left[15], 0.25f);
    EXPECT_NE(left[20], 0.25f);
    EXPECT_EQ(left, right);

    // One note goes in and two events come out: its echo and a controller event whose channel 2
    // and value 69 repeat the note's channel and pitch.
    ASSERT_EQ(output_events->events.size(), 2u);
    const abi::Event& echo = output_events->events[0];
    EXPECT_EQ(echo.type, abi::kNoteOnEvent);
    EXPECT_EQ(echo.sampleOffset, 16);
    EXPECT_EQ(echo.noteOn.channel, 2);
    EXPECT_EQ(echo.noteOn.pitch, 69);
    EXPECT_EQ(echo.noteOn.velocity, 1.0f);
    const abi::Event& cc = output_events->events[1];
    // The event payloads share storage, so the type has to be right before the midiCCOut fields
    // mean anything.
    EXPECT_EQ(cc.type, abi::kLegacyMIDICCOutEvent);
    EXPECT_EQ(cc.midiCCOut.controlNumber, 1);
    EXPECT_EQ(cc.midiCCOut.channel, 2);
    EXPECT_EQ(cc.midiCCOut.value, 69);

    EXPECT_EQ(processor->setProcessing(0), abi::kResultOk);
    EXPECT_EQ(synth->setActive(0), abi::kResultOk);
    EXPECT_EQ(synth->terminate(), abi::kResultOk);
}

} // namespace
