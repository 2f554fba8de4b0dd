/*
 * Drives live plug-in instances through activation and deactivation and checks what the plug-in
 * was told, what the host recorded and which buffers the plug-in would reach. The test bundles
 * write each call to a log; a test marks the log just before the step it studies and compares only
 * what follows. The bus layout is read after activation, both as plans and as the raw bus records
 * passed to processing. Further tests cover failing activation and deactivation, offline mode, and
 * the latency asked anew at each activation.
 */
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/testing/allocation_trap.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "outside_bundles.hpp"
#include "test_instances.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using daw::plugin_api::PluginErrorKind;
using daw::plugin_vst3::Vst3BusLayout;
using daw::plugin_vst3::Vst3BusPlan;
using daw::plugin_vst3::Vst3BusRole;
using daw::plugin_vst3::Vst3PluginInstance;
using namespace daw::plugin_vst3::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
namespace abi = daw::plugin_vst3::abi;

// The expected log lines below spell this rate and the block size out as `max=256 rate=48000`, so
// a change here needs those strings changed too.
constexpr std::uint32_t kActivationRate = 48000;
constexpr std::uint32_t kActivationBlockFrames = 256;

// Holds the call log for one test. An instance made in a test body is a local, so it is destroyed
// before this log is, and its last calls still have a file to go to. The log must exist before the
// instance is made, which the fixture's construction ensures.
class Activation : public ::testing::Test {
protected:
    // The calls logged since the last mark.
    std::vector<std::string> calls_since_mark() {
        // Reads the whole file again on each call. The `min` keeps the erase within range when the
        // log is now shorter than the mark: with a mark of 5 and 3 lines left, 3 are erased and
        // the result is empty.
        auto calls = log.calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, calls.size())));
        return calls;
    }
    // Remembers a number of lines, not a position in the file. Call it after the instance is made,
    // so that the calls of instantiation stay out of the comparison.
    void mark() { mark_ = log.calls().size(); }

    PluginLog log;
    std::size_t mark_ = 0;
};

// Every channel pointer handed to the plug-in is distinct where it must be
// and writable for a whole block.
void expect_buses_writable(abi::AudioBusBuffers* buses, std::int32_t count, std::uint32_t frames) {
    // With a count of zero `buses` is not touched, so a null array is fine for a plug-in without
    // inputs.
    for (std::int32_t bus = 0; bus < count; ++bus) {
        for (std::int32_t c = 0; c < buses[bus].numChannels; ++c) {
            float* channel = buses[bus].channelBuffers32[c];
            // A fatal failure leaves only this helper; the calling test goes on.
            ASSERT_NE(channel, nullptr);
            // The value is not compared afterwards: the write itself shows that the channel has
            // room for `frames` samples.
            std::fill(channel, channel + frames, 0.25f);
        }
    }
}

// `ElementsAre` fixes the whole activation sequence: setup, arrangements, each bus switched on or
// off, `setActive`, the latency question and last `setProcessing`. An added, missing or moved call
// fails the test.
TEST_F(Activation, AnInstrumentFeedsItsMonoSideChainAndLeavesTheMainInputOut) {
    auto instance = make_instance(synth_class());
    ASSERT_TRUE(instance);
    // The role has to be set before `activate`, since the arrangements and bus states asked for
    // there depend on it.
    instance->set_audio_input_role(daw::plugin_api::AudioInputRole::SideChain);
    mark();
    ASSERT_TRUE(instance->activate(kActivationRate, kActivationBlockFrames));
    EXPECT_TRUE(instance->is_active());
    // Arrangements are logged in hexadecimal, one for each bus: 3 is stereo, 80000 is mono and 0
    // asks for no channels. Here `in=[0,80000]` leaves the main input empty and gives the side
    // chain one channel.
    EXPECT_THAT(calls_since_mark(),
                ElementsAre("setupProcessing mode=0 size=0 max=256 rate=48000",
                            "setBusArrangements in=[0,80000] out=[3]", "activateBus type=0 dir=0 index=0 state=0",
                            "activateBus type=0 dir=0 index=1 state=1", "activateBus type=0 dir=1 index=0 state=1",
                            "activateBus type=1 dir=0 index=0 state=1", "activateBus type=1 dir=1 index=0 state=1",
                            "setActive 1", "getLatencySamples", "setProcessing 1"));

    const Vst3BusLayout& layout = std::as_const(*instance).bus_layout();
    // A default plan stands for a bus the host does not serve. It still counts when a served bus
    // follows it: the side chain is bus 1, so two input buses are handed over, the first with no
    // channels and a null pointer array.
    EXPECT_THAT(layout.input_plans(), ElementsAre(Vst3BusPlan{}, Vst3BusPlan{abi::kMono, 1, Vst3BusRole::HostInput, true}));
    EXPECT_THAT(layout.output_plans(), ElementsAre(Vst3BusPlan{abi::kStereo, 2, Vst3BusRole::HostOutput, true}));
    EXPECT_EQ(layout.input_bus_count(), 2);
    EXPECT_EQ(layout.output_bus_count(), 1);
    EXPECT_EQ(layout.host_input_channels(), 1);
    EXPECT_EQ(layout.host_output_channels(), 2);
    EXPECT_EQ(instance->event_output_bus_count(), 1);

    Vst3BusLayout& mutable_layout = instance->bus_layout();
    abi::AudioBusBuffers* inputs = mutable_layout.input_buses();
    EXPECT_EQ(inputs[0].numChannels, 0);
    EXPECT_EQ(inputs[0].channelBuffers32, nullptr);
    ASSERT_EQ(inputs[1].numChannels, 1);
    // The host's mono input is its left buffer, handed over directly and not through a copy.
    EXPECT_EQ(inputs[1].channelBuffers32[0], mutable_layout.input_left().data());
    abi::AudioBusBuffers* outputs = mutable_layout.output_buses();
    ASSERT_EQ(outputs[0].numChannels, 2);
    EXPECT_EQ(outputs[0].channelBuffers32[0], mutable_layout.output_left().data());
    EXPECT_EQ(outputs[0].channelBuffers32[1], mutable_layout.output_right().data());
    EXPECT_EQ(mutable_layout.output_left().size(), kActivationBlockFrames);
}

// An instrument class in an insert slot processes the track: its main input
// gets the host's audio, its side chain nothing.
TEST_F(Activation, AnInstrumentClassGivenTheMainInputHandsOnlyItsMainBus) {
    // No role is set here, so the instance's default applies, which the calls below show to be the
    // main input.
    auto instance = make_instance(synth_class());
    ASSERT_TRUE(instance);
    mark();
    ASSERT_TRUE(instance->activate(kActivationRate, kActivationBlockFrames));
    // `IsSupersetOf` ignores order and further calls; the test above already fixes the full
    // sequence for this class.
    EXPECT_THAT(calls_since_mark(), IsSupersetOf({"setBusArrangements in=[3] out=[3]",
                                                  "activateBus type=0 dir=0 index=0 state=1",
                                                  "activateBus type=0 dir=0 index=1 state=0"}));
    const Vst3BusLayout& layout = std::as_const(*instance).bus_layout();
    EXPECT_THAT(layout.input_plans(), ElementsAre(Vst3BusPlan{abi::kStereo, 2, Vst3BusRole::HostInput, true}, Vst3BusPlan{}));
    // The unserved side chain comes after the last served bus, so it is not handed over at all:
    // one bus here, against two in the side-chain test.
    EXPECT_EQ(layout.input_bus_count(), 1);
    EXPECT_EQ(layout.host_input_channels(), 2);
    Vst3BusLayout& mutable_layout = instance->bus_layout();
    abi::AudioBusBuffers* inputs = mutable_layout.input_buses();
    ASSERT_EQ(inputs[0].numChannels, 2);
    EXPECT_EQ(inputs[0].channelBuffers32[0], mutable_layout.input_left().data());
    EXPECT_EQ(inputs[0].channelBuffers32[1], mutable_layout.input_right().data());
}

struct LayoutCase {
    const char* bundle;
    const char* arrangements; // as the plug-in logs them
    // Channels of each handed bus, in bus order, as the plug-in really has them. They may exceed
    // what the host serves, which the two host fields give as plain channel totals.
    std::vector<std::int32_t> plugin_inputs;
    std::vector<std::int32_t> plugin_outputs;
    std::int32_t host_inputs;
    std::int32_t host_outputs;
};

TEST_F(Activation, EffectBusLayoutsAndWhatThePlugInReallyHas) {
    const LayoutCase cases[] = {
        {"Plain", "setBusArrangements in=[3] out=[3]", {2}, {2}, 2, 2},
        {"AuxInput", "setBusArrangements in=[3] out=[3]", {2}, {2}, 2, 2},
        {"NoInput", "setBusArrangements in=[] out=[3]", {}, {2}, 0, 2},
        // The plug-in refuses to change its layout: it keeps a stereo aux bus
        // and a 6-channel main bus, and gets a pointer for each of its channels.
        {"Surround", "setBusArrangements in=[3] out=[0,3]", {2}, {2, 6}, 2, 2},
    };
    // An `ASSERT` that fails in this loop ends the whole test, so the later bundles are then not
    // tried.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        auto instance = make_instance(plain_class(c.bundle));
        ASSERT_TRUE(instance);
        mark();
        ASSERT_TRUE(instance->activate(kActivationRate, kActivationBlockFrames));
        EXPECT_THAT(calls_since_mark(), Contains(c.arrangements));
        Vst3BusLayout& layout = instance->bus_layout();
        EXPECT_THAT(layout.plugin_input_channels(), ::testing::ElementsAreArray(c.plugin_inputs));
        EXPECT_THAT(layout.plugin_output_channels(), ::testing::ElementsAreArray(c.plugin_outputs));
        EXPECT_EQ(layout.host_input_channels(), c.host_inputs);
        EXPECT_EQ(layout.host_output_channels(), c.host_outputs);
        // The input array is null exactly when no input bus is handed over, as for `NoInput`.
        EXPECT_EQ(layout.input_buses() == nullptr, c.plugin_inputs.empty());
        expect_buses_writable(layout.input_buses(), layout.input_bus_count(), kActivationBlockFrames);
        expect_buses_writable(layout.output_buses(), layout.output_bus_count(), kActivationBlockFrames);
    }
}

// The 6-channel main output has the host's left and right buffers as channels 0 and 1. Channels 2
// to 5, and both channels of the unserved aux bus, must point outside the host's four buffers, or
// the plug-in would write over audio the host uses.
TEST_F(Activation, ChannelsTheHostDoesNotServeReadSilenceAndWriteAside) {
    auto instance = make_instance(plain_class("Surround"));
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(kActivationRate, kActivationBlockFrames));
    Vst3BusLayout& layout = instance->bus_layout();
    abi::AudioBusBuffers* outputs = layout.output_buses();
    ASSERT_EQ(outputs[1].numChannels, 6);
    EXPECT_EQ(outputs[1].channelBuffers32[0], layout.output_left().data());
    EXPECT_EQ(outputs[1].channelBuffers32[1], layout.output_right().data());
    const std::set<float*> host{layout.output_left().data(), layout.output_right().data(), layout.input_left().data(),
                                layout.input_right().data()};
    for (int c = 2; c < 6; ++c) EXPECT_FALSE(host.contains(outputs[1].channelBuffers32[c]));
    for (int c = 0; c < 2; ++c) EXPECT_FALSE(host.contains(outputs[0].channelBuffers32[c]));

    // A plug-in that scribbles over its records and pointers is set straight,
    // and the next block needs no allocation for it.
    outputs[1].numChannels = 99;
    // Both kinds of damage matter: a wrong count would send a reader past the pointer array, and a
    // null entry would be written through.
    outputs[1].channelBuffers32[3] = nullptr;
    layout.input_buses()[0].channelBuffers32[1][0] = 0.5f;
    // `rebind` restores counts, pointers and silence flags in the records already there, so
    // `outputs` stays valid across the call.
    DAW_EXPECT_NO_ALLOCATION(layout.rebind(kActivationBlockFrames));
    EXPECT_EQ(outputs[1].numChannels, 6);
    EXPECT_NE(outputs[1].channelBuffers32[3], nullptr);
    EXPECT_EQ(outputs[1].silenceFlags, 0u);
}

// The plug-in writes all six channels of its own layout although the host
// asked for stereo: every pointer it reaches exists and has a whole block.
TEST_F(Activation, APlugInTrustingItsOwnLayoutWritesOnlyWhereTheHostLetsIt) {
    auto instance = make_instance(plain_class("Surround"));
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(kActivationRate, kActivationBlockFrames));
    Vst3BusLayout& layout = instance->bus_layout();
    // Value-initialised, so the fields not set below hold no leftover values. The bus counts and
    // arrays come from the same layout and must agree.
    abi::ProcessData data{};
    data.processMode = instance->process_mode();
    data.symbolicSampleSize = abi::kSample32;
    data.numSamples = static_cast<abi::int32>(kActivationBlockFrames);
    data.numInputs = layout.input_bus_count();
    data.numOutputs = layout.output_bus_count();
    data.inputs = layout.input_buses();
    data.outputs = layout.output_buses();
    // Starts as an error, so the check below passes only if `process` really answered success.
    abi::tresult result = abi::kInternalError;
    // `rebind` comes first, as before each block, and the trap covers both calls: neither the
    // host's nor the plug-in's part may allocate.
    DAW_EXPECT_NO_ALLOCATION({
        layout.rebind(kActivationBlockFrames);
        result = instance->processor().process(data);
    });
    EXPECT_EQ(result, abi::kResultOk);
    // The plug-in fills left with 1 and right with 2, so swapped channels or a partly written
    // block would show.
    EXPECT_TRUE(std::ranges::all_of(layout.output_left(), [](float v) { return v == 1.0f; }));
    EXPECT_TRUE(std::ranges::all_of(layout.output_right(), [](float v) { return v == 2.0f; }));
}

TEST_F(Activation, ASecondActivateFailsAndChangesNothing) {
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(kActivationRate, kActivationBlockFrames));
    mark();
    // Rate and size differ from the first activation, so the getters below would reveal a partial
    // change. The empty log shows that the refusal comes before any call to the plug-in.
    auto again = instance->activate(44100, 64);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "ActivateFailed: plugin already activated");
    EXPECT_TRUE(calls_since_mark().empty());
    EXPECT_EQ(instance->sample_rate(), kActivationRate);
    EXPECT_EQ(instance->max_block_size(), kActivationBlockFrames);
}

TEST_F(Activation, AFailedSetActiveLeavesTheInstanceInactiveAndALaterActivateStartsOver) {
    auto instance = make_instance(plain_class("FailActivate"));
    ASSERT_TRUE(instance);
    // The second round must fail with the same `setActive` error and not with "plugin already
    // activated". Two setup lines in the log show that it ran the sequence from the start, and
    // `setProcessing 1` is not reached in either round.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto activated = instance->activate(kActivationRate, kActivationBlockFrames);
        ASSERT_FALSE(activated);
        EXPECT_EQ(activated.error().display(), "ActivateFailed: VST3 IComponent::setActive(true) failed (tresult=1)");
        EXPECT_FALSE(instance->is_active());
    }
    EXPECT_EQ(log.count("setupProcessing mode=0 size=0 max=256 rate=48000"), 2u);
    EXPECT_EQ(log.count("setProcessing 1"), 0u);
}

TEST_F(Activation, OfflineModeStaysForLaterActivations) {
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate_offline(kActivationRate, kActivationBlockFrames));
    EXPECT_EQ(instance->process_mode(), abi::kOffline);
    ASSERT_TRUE(instance->deactivate());
    // This is the plain `activate`, yet the mode chosen by `activate_offline` persists: both
    // activations log `mode=2`, which gives the count of 2.
    ASSERT_TRUE(instance->activate(kActivationRate, kActivationBlockFrames));
    EXPECT_EQ(log.count("setupProcessing mode=2 size=0 max=256 rate=48000"), 2u);
}

TEST_F(Activation, DeactivateStopsProcessingThenTheComponentAndIsANoOpWhenInactive) {
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    // Deactivating an instance that was not yet activated succeeds.
    ASSERT_TRUE(instance->deactivate());
    ASSERT_TRUE(instance->activate(kActivationRate, kActivationBlockFrames));
    mark();
    ASSERT_TRUE(instance->deactivate());
    EXPECT_FALSE(instance->is_active());
    // The repeated call succeeds too and adds nothing to the log, which holds just the two calls
    // of the first, in the reverse order of activation.
    ASSERT_TRUE(instance->deactivate());
    EXPECT_THAT(calls_since_mark(), ElementsAre("setProcessing 0", "setActive 0"));
}

TEST_F(Activation, AFailingSetActiveFalseStillClearsActive) {
    auto instance = make_instance(gain_class("FailDeactivate"));
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(kActivationRate, kActivationBlockFrames));
    auto deactivated = instance->deactivate();
    // The error reaches the caller, but the instance does not stay active because of it.
    ASSERT_FALSE(deactivated);
    EXPECT_EQ(deactivated.error().display(), "DeactivateFailed: VST3 IComponent::setActive(false) failed (tresult=1)");
    EXPECT_FALSE(instance->is_active());
}

} // namespace

namespace {

// The latency a plug-in answers once set up and active, at the rate it was
// set up with: reported from the activation (JUCE), computed from the rate
// (DPF) or fixed (the test bundles).
struct LatencyCase {
    const char* name;
    // A function and not a value, so each identifier is built inside the loop, after the check
    // that the outside bundles are there.
    daw::plugin_api::PluginIdentifier (*identifier)();
    std::uint32_t rate;
    std::uint32_t latency;
    bool per_second; // the latency is a time, so it follows the rate
};

daw::plugin_api::PluginIdentifier lat_juce() {
    return outside_class("LatJuce.vst3", "ABCDEF019182FAEB467874724C744A63");
}
daw::plugin_api::PluginIdentifier dpf_latency() {
    return outside_class("d_latency.vst3", "2046504473616C6374614C6400000000");
}
// Wraps `gain_class`, whose parameter has a default: the default is not part of the function's
// type, so it does not fit the pointer in `LatencyCase`.
daw::plugin_api::PluginIdentifier test_gain() { return gain_class(); }

TEST_F(Activation, TheLatencyIsTheOneThePlugInAnswersAfterEachActivation) {
    ASSERT_TRUE(outside_bundles_present({"LatJuce.vst3", "d_latency.vst3"}));
    const LatencyCase cases[] = {
        {"LatJuce", lat_juce, 48000, 480, false},
        {"DPF Latency", dpf_latency, 48000, 48000, true},
        {"DPF Latency", dpf_latency, 22050, 22050, true},
        {"test Gain", test_gain, 44100, 16, false},
    };
    for (const LatencyCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.rate));
        auto instance = make_instance(c.identifier());
        ASSERT_TRUE(instance);
        EXPECT_EQ(instance->descriptor().latency_samples, 0u) << "nothing is asked before processing is set up";
        ASSERT_TRUE(instance->activate(c.rate, kActivationBlockFrames));
        EXPECT_EQ(instance->descriptor().latency_samples, c.latency);
        // A later activation at another rate asks again.
        ASSERT_TRUE(instance->deactivate());
        ASSERT_TRUE(instance->activate(2 * c.rate, kActivationBlockFrames));
        // Doubling the rate tells a time from a fixed number of samples: DPF Latency goes from
        // 48000 to 96000 samples, while LatJuce stays at 480.
        EXPECT_EQ(instance->descriptor().latency_samples, c.per_second ? 2 * c.latency : c.latency);
    }
    // The log spans the whole loop, and the Gain's single case activates twice.
    EXPECT_EQ(log.count("getLatencySamples"), 2u) << "the test Gain is asked once per activation";
}

} // namespace
