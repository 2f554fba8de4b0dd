/*
 * Instantiates real test bundles through Vst3Host and checks the outcome, from refused identifiers
 * to fully connected plug-ins. Failures are compared by error kind and text. Successes are read
 * back from the instance: its descriptor, parameter store, id index and MIDI controller map, which
 * must agree with each other. What the plug-in itself was asked to do, and in which order, is read
 * from the call log.
 */
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using daw::plugin_api::PluginErrorKind;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginParamMeta;
using daw::plugin_vst3::kMidiCcControllers;
using daw::plugin_vst3::Vst3Host;
using daw::plugin_vst3::Vst3PluginInstance;
using daw::plugin_vst3::abi::kNoParamId;
using namespace daw::plugin_vst3::testing;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

// gtest builds a new fixture for each test. The log is declared first, so it exists before the
// host and is destroyed after it.
class Instantiation : public ::testing::Test {
protected:
    PluginLog log;
    Vst3Host host;
};

// The display text is the kind's name, a colon and the message. It is compared whole, so a change
// of wording in the host has to be repeated here.
struct RefusedCase {
    const char* what;
    PluginIdentifier identifier;
    PluginErrorKind kind;
    std::string display;
};

TEST_F(Instantiation, RefusedIdentifiersAndFailingPlugInsGetTheirKindAndText) {
    const std::string gain = test_bundle("Gain").string();
    const std::string missing = test_bundle("Missing").string();
    // The first case has two faults and must report the missing bundle, so the path is checked
    // before the class id. Lengths 31 and 33 lie on both sides of the required 32. The non-ASCII
    // text has 30 digits plus 2 bytes, so its length passes and only the digit check can refuse
    // it. A well-formed id gets as far as the factory, whose result code appears in the text.
    const RefusedCase cases[] = {
        {"missing bundle with a bad class id", PluginIdentifier::vst3(missing, "xyz"), PluginErrorKind::NotFound,
         "NotFound: VST3 bundle not found: " + missing},
        {"31 characters", PluginIdentifier::vst3(gain, std::string(31, 'A')), PluginErrorKind::InvalidIdentifier,
         "InvalidIdentifier: VST3 class_id is not a 32-char hex string: " + std::string(31, 'A')},
        {"33 characters", PluginIdentifier::vst3(gain, std::string(33, 'a')), PluginErrorKind::InvalidIdentifier,
         "InvalidIdentifier: VST3 class_id is not a 32-char hex string: " + std::string(33, 'a')},
        {"a non-hex digit", PluginIdentifier::vst3(gain, std::string(31, '0') + "g"),
         PluginErrorKind::InvalidIdentifier,
         "InvalidIdentifier: VST3 class_id is not a 32-char hex string: " + std::string(31, '0') +
             "g"},
        {"non-ASCII text of 32 bytes", PluginIdentifier::vst3(gain, std::string(30, '0') + "\xC3\xA9"),
         PluginErrorKind::InvalidIdentifier,
         "InvalidIdentifier: VST3 class_id is not a 32-char hex string: " + std::string(30, '0') +
             "\xC3\xA9"},
        {"a class the factory does not know", PluginIdentifier::vst3(gain, std::string(32, '0')),
         PluginErrorKind::ClassIdMismatch,
         "ClassIdMismatch: VST3 createInstance failed for class_id " + std::string(32, '0') +
             " (tresult=1)"},
        {"initialize failing", plain_class("FailInit"), PluginErrorKind::InstantiateFailed,
         "InstantiateFailed: VST3 IComponent::initialize failed (tresult=1)"},
        {"no audio processor", plain_class("NoProcessor"), PluginErrorKind::InstantiateFailed,
         "InstantiateFailed: VST3 plugin does not implement IAudioProcessor (= ABI mismatch?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto instance = host.instantiate(c.identifier);
        // Stops the test if a case succeeds, because error() may only be read when there is no
        // value.
        ASSERT_FALSE(instance);
        EXPECT_EQ(instance.error().kind, c.kind);
        EXPECT_EQ(instance.error().display(), c.display);
    }
}

TEST_F(Instantiation, LoadFailuresAreFactoryFailures) {
    auto instance = host.instantiate(plain_class("NoFactory"));
    ASSERT_FALSE(instance);
    EXPECT_EQ(instance.error().kind, PluginErrorKind::FactoryFailed);
    // Only the prefix is fixed; the rest of the message may vary.
    EXPECT_THAT(instance.error().message, ::testing::StartsWith("VST3 factory failed: "));
}

TEST_F(Instantiation, AnInitialisedComponentWithoutProcessorIsTerminatedBeforeItIsFreed) {
    ASSERT_FALSE(host.instantiate(plain_class("NoProcessor")));
    // Read straight after the failed call, so the component must already have been freed by the
    // time instantiate returns.
    const auto calls = log.calls();
    const auto terminate = std::find(calls.begin(), calls.end(), "terminate component");
    const auto freed = std::find(calls.begin(), calls.end(), "free component");
    // Only the freed entry needs this check. If terminate were missing, its iterator would be the
    // end, which is not less than a found entry, and the comparison below would fail.
    ASSERT_NE(freed, calls.end());
    EXPECT_LT(terminate, freed);
}

TEST_F(Instantiation, ASeparateControllerIsConnectedAndGetsTheComponentState) {
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    EXPECT_TRUE(instance->has_controller());
    EXPECT_TRUE(instance->has_separate_controller());
    EXPECT_TRUE(instance->component_connected());
    EXPECT_TRUE(instance->controller_connected());
    // The controller's greeting travels through the host's message objects.
    EXPECT_THAT(log.calls(), IsSupersetOf({"initialize component host=DAW Plugin Host",
                                           "initialize controller host=DAW Plugin Host", "connect component",
                                           "connect controller", "notify dtp-hello value=42", "component getState",
                                           "controller setComponentState"}));

    const auto& descriptor = instance->descriptor();
    EXPECT_EQ(descriptor.info.name, "DTP Gain");
    EXPECT_EQ(descriptor.info.identifier, gain_class());
    // The latency and the channel counts are already in the descriptor before any activation.
    EXPECT_EQ(descriptor.latency_samples, 16u);
    EXPECT_EQ(descriptor.audio_input_channels, 2u);
    EXPECT_EQ(descriptor.audio_output_channels, 2u);
    EXPECT_TRUE(descriptor.info.capabilities.probed);
    EXPECT_EQ(descriptor.info.capabilities.audio_input_buses, 1);
    EXPECT_EQ(descriptor.info.capabilities.audio_output_buses, 1);
    EXPECT_EQ(descriptor.info.capabilities.event_input_buses, 1);

    // The third parameter's info call fails: one record fewer, but a value slot for each.
    EXPECT_THAT(descriptor.params,
                ElementsAre(PluginParamMeta{DTP_GAIN_PARAM_GAIN, "Gain", "dB", 0.5f, 0, true},
                            PluginParamMeta{DTP_GAIN_PARAM_MODE, "Mode", "", 0.0f, 2, false},
                            PluginParamMeta{DTP_GAIN_PARAM_OVERDRIVE, "Overdrive", "%", 0.25f, 0, true}));
    // Slots follow the controller's parameter index, not the position in the descriptor's list.
    // Overdrive is the third record but has slot 3, and slot 2, whose record failed, reads 0.
    auto store = instance->parameter_store();
    ASSERT_EQ(store->size(), 4u);
    EXPECT_EQ(store->get_or_zero(0), 0.5f);
    EXPECT_EQ(store->get_or_zero(2), 0.0f);
    // The store holds the controller's current value, which differs from the default of 0.25 in
    // the descriptor.
    EXPECT_EQ(store->get_or_zero(3), 1.0f) << "1.5 from the controller is clamped";
    // Leads from an id to its slot. Using the record's position, 2, would address the wrong
    // parameter.
    EXPECT_EQ(instance->param_index_by_id().at(DTP_GAIN_PARAM_OVERDRIVE), 3u);
    EXPECT_FALSE(instance->param_index_by_id().contains(102u));

    // CC 7 on every channel, nothing else.
    const auto& map = instance->midi_cc_param_map();
    for (std::size_t channel = 0; channel < 16; ++channel) {
        for (std::size_t number = 0; number < kMidiCcControllers; ++number) {
            // The map is flat, one run of kMidiCcControllers entries per zero-based channel: CC 7
            // on channel 2 is at 2 * kMidiCcControllers + 7.
            EXPECT_EQ(map[channel * kMidiCcControllers + number], number == 7 ? DTP_GAIN_PARAM_GAIN : kNoParamId);
        }
    }
    // Fence and edit count start equal, so nothing is outstanding on a new instance. The greeting
    // and the state handed to the controller during set-up do not count as edits.
    EXPECT_EQ(instance->flush_fence(), 0u);
    EXPECT_EQ(instance->controller_edit_count(), 0u);
}

// Only in the wide record, or also in 8-bit records with narrowed texts.
TEST_F(Instantiation, AClassWithAWideRecordKeepsItsWideNameVendorAndVersion) {
    // Both bundles must give the same texts: where narrowed 8-bit records exist beside the wide
    // one, the wide texts win.
    for (const char* bundle : {"Unicode", "LossyNarrow"}) {
        auto instance = make_instance(gain_class(bundle));
        ASSERT_TRUE(instance) << bundle;
        const auto& info = instance->descriptor().info;
        // The identifier is the one that was asked for, whichever record supplied the texts.
        EXPECT_EQ(info.identifier, gain_class(bundle));
        EXPECT_EQ(info.name, DTP_WIDE_GAIN_NAME) << bundle;
        EXPECT_EQ(info.vendor, DTP_WIDE_GAIN_VENDOR) << bundle;
        EXPECT_EQ(info.version, "3.1.4") << bundle;
        EXPECT_EQ(info.category, "Fx|Dynamics") << bundle;
        EXPECT_TRUE(instance->has_separate_controller()) << bundle;
    }
}

TEST_F(Instantiation, ASingleObjectPlugInIsItsOwnControllerWithoutConnection) {
    auto instance = make_instance(synth_class());
    ASSERT_TRUE(instance);
    EXPECT_TRUE(instance->has_controller());
    EXPECT_FALSE(instance->has_separate_controller());
    EXPECT_FALSE(instance->component_connected());
    EXPECT_FALSE(instance->controller_connected());
    // Component and controller are one object and share their state, so handing the component's
    // state to the controller would be pointless. Both counts must stay 0.
    EXPECT_EQ(log.count("component getState"), 0u);
    EXPECT_EQ(log.count("controller setComponentState"), 0u);
    EXPECT_TRUE(instance->descriptor().info.is_instrument);
    EXPECT_EQ(instance->descriptor().params.size(), 2u);
    const auto& map = instance->midi_cc_param_map();
    // Controller 74 is mapped on channel 0 but not on channel 1, which shows that the plug-in is
    // asked per channel.
    EXPECT_EQ(map[74], DTP_SYNTH_PARAM_LEVEL);
    EXPECT_EQ(map[1 * kMidiCcControllers + 74], kNoParamId);
    // 129 is the VST3 controller number for pitch bend, beyond the 128 MIDI controllers, so the
    // map needs more than 128 entries per channel.
    EXPECT_EQ(map[5 * kMidiCcControllers + 129], DTP_SYNTH_PARAM_BEND);
    EXPECT_EQ(instance->event_output_bus_count(), 1);
}

TEST_F(Instantiation, WithoutControllerTheParametersAndMappingStayEmpty) {
    // One bundle gives no controller and the other has one whose initialize fails. Both must still
    // instantiate, since a missing controller is not an error.
    for (const char* bundle : {"Plain", "ControllerFailInit"}) {
        SCOPED_TRACE(bundle);
        // The two bundles offer different classes, so the identifier has to be built to suit the
        // bundle.
        auto instance = std::string_view(bundle) == "Plain" ? make_instance(plain_class(bundle))
                                                            : make_instance(gain_class(bundle));
        ASSERT_TRUE(instance);
        EXPECT_FALSE(instance->has_controller());
        EXPECT_FALSE(instance->has_separate_controller());
        EXPECT_TRUE(instance->descriptor().params.empty());
        EXPECT_EQ(instance->parameter_store()->size(), 0u);
        // A missing mapping is written as kNoParamId, so code that reads the map needs no separate
        // check for a controller.
        EXPECT_TRUE(std::ranges::all_of(instance->midi_cc_param_map(), [](auto id) { return id == kNoParamId; }));
    }
    // The log spans both rounds of the loop, so this covers the controller that failed to
    // initialise as well.
    EXPECT_EQ(log.count("setComponentHandler set"), 0u);
}

TEST_F(Instantiation, TheSameBundleIsLoadedOnce) {
    TempDir dir;
    // A copy in a new folder has a path that no earlier test can have loaded, so the module's
    // entry call must show up in this test's log.
    const auto bundle = copy_bundle("Plain", dir.path(), "Twice");
    const auto identifier = PluginIdentifier::vst3(bundle.string(), hex_of(DTP_PLAIN_EFFECT_CID));
    auto first = make_instance(identifier);
    auto second = make_instance(identifier);
    // Both instances are alive here, so the second one finds the module still in use.
    ASSERT_TRUE(first && second);
    // One module entry against two created objects: the library is shared, the plug-in instances
    // are not.
    EXPECT_EQ(log.count("entry handle"), 1u);
    EXPECT_EQ(log.count("createInstance DTP Plain"), 2u);
}

} // namespace
