/*
 * Checks saving and restoring state through a VST3 plug-in instance, using the test bundles as
 * plug-ins. Two helpers build the byte blobs; the tests pass these to the instance's setters and
 * compare what comes back from the getters, the parameter store or the call log. Component bytes
 * and controller bytes are handled separately, so the controller's part can be missing or refused
 * on its own. The last test covers the rule that a capture fails while a controller edit is still
 * unflushed.
 */
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using daw::plugin_api::PluginStateBundle;
using daw::plugin_api::StateBytes;
using namespace daw::plugin_vst3::testing;
namespace abi = daw::plugin_vst3::abi;

// The test bundles' component state: "DTPS", a count, one float per parameter.
StateBytes component_state(std::vector<float> values) {
    // The header takes 8 bytes: the tag, the low byte of the count and three zeros. The count is
    // therefore right for up to 255 values; four floats give 8 + 16 = 24 bytes.
    StateBytes bytes{'D', 'T', 'P', 'S', static_cast<std::uint8_t>(values.size()), 0, 0, 0};
    for (float value : values) {
        // The float's bytes are copied unchanged in host order, so a saved state can be compared
        // byte for byte.
        std::uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    return bytes;
}

// The gain controller's own state: "DTPC" and its editor scale.
StateBytes controller_state(float scale) {
    // The four zeros reserve the room that the scale is copied into at offset 4.
    StateBytes bytes{'D', 'T', 'P', 'C', 0, 0, 0, 0};
    std::memcpy(bytes.data() + 4, &scale, 4);
    return bytes;
}

std::vector<float> store_values(daw::plugin_vst3::Vst3PluginInstance& instance) {
    auto store = instance.parameter_store();
    std::vector<float> values;
    for (std::size_t i = 0; i < store->size(); ++i) values.push_back(store->get_or_zero(i));
    return values;
}

// As a fixture member the log exists before a test body creates its instance and outlives that
// local, so calls made during instantiation are counted too.
class StateTransfer : public ::testing::Test {
protected:
    PluginLog log;
};

TEST_F(StateTransfer, ABundleRoundTripsIntoAnotherInstance) {
    const StateBytes saved = component_state({0.8f, 1.0f, 0.0f, 0.3f});
    auto first = make_instance(gain_class());
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->set_state(saved));
    EXPECT_EQ(store_values(*first), (std::vector<float>{0.8f, 1.0f, 0.0f, 0.3f}));
    ASSERT_TRUE(first->set_controller_state(controller_state(1.5f)));

    auto bundle = first->get_state_bundle();
    ASSERT_TRUE(bundle) << bundle.error().display();
    EXPECT_EQ(bundle->component_state, saved);
    EXPECT_EQ(bundle->controller_state, controller_state(1.5f));
    EXPECT_TRUE(first->get_state_bundle()) << "the fence is not consumed";

    auto second = make_instance(gain_class());
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->set_state_bundle(*bundle));
    EXPECT_EQ(store_values(*second), (std::vector<float>{0.8f, 1.0f, 0.0f, 0.3f}));
    EXPECT_EQ(second->get_state().value(), saved);
    // The outer value() is the call's success; the inner optional tells whether the controller has
    // state at all.
    EXPECT_EQ(second->get_controller_state().value(), std::optional{controller_state(1.5f)});
    EXPECT_EQ(second->get_state_bundle().value(), *bundle);
}

TEST_F(StateTransfer, WithoutControllerBytesTheControllerKeepsItsStateButParametersRefresh) {
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    // Parameter 1 starts at 0.9, so the 0.0 expected below shows that the store was refreshed and
    // not left as it was.
    ASSERT_TRUE(instance->parameter_store()->set(1, 0.9f));
    ASSERT_TRUE(instance->set_state_bundle(PluginStateBundle{component_state({0.1f, 0.0f, 0.0f, 0.2f}), std::nullopt}));
    EXPECT_EQ(log.count("controller setState"), 0u);
    EXPECT_EQ(store_values(*instance), (std::vector<float>{0.1f, 0.0f, 0.0f, 0.2f}));
}

TEST_F(StateTransfer, PlugInsWithoutStateOrControllerGiveEmptyAndNone) {
    auto plain = make_instance(plain_class());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->get_state().value(), StateBytes{});
    EXPECT_EQ(plain->get_controller_state().value(), std::optional<StateBytes>{});
    EXPECT_EQ(plain->get_state_bundle().value(), (PluginStateBundle{{}, std::nullopt}));
    // With no controller to take the bytes, the call still reports success.
    EXPECT_TRUE(plain->set_controller_state(controller_state(2.0f)));
    EXPECT_TRUE(plain->set_state({}));
}

TEST_F(StateTransfer, AControllerThatDoesNotImplementStateIsAcceptedAndStillRefreshes) {
    auto instance = make_instance(gain_class("StatelessController"));
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->get_controller_state().value(), std::optional<StateBytes>{});
    // The store holds 0.9 and the state carries 0.1, so reading 0.5 afterwards rules out both a
    // stale store and values taken from the state bytes.
    ASSERT_TRUE(instance->parameter_store()->set(0, 0.9f));
    ASSERT_TRUE(instance->set_state(component_state({0.1f, 0.0f, 0.0f, 0.2f})));
    EXPECT_EQ(instance->parameter_store()->get_or_zero(0), 0.5f) << "the controller's own value, refreshed";
    auto bundle = instance->get_state_bundle();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->controller_state, std::nullopt);
}

TEST_F(StateTransfer, RefusedStateIsAStateFailureWithThePlugInsResult) {
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    const StateBytes garbage{'n', 'o', 'p', 'e'};
    auto component = instance->set_state(garbage);
    ASSERT_FALSE(component);
    EXPECT_EQ(component.error().display(), "StateFailed: VST3 IComponent::setState failed (tresult=1)");
    EXPECT_EQ(log.count("controller setComponentState"), 1u) << "only the hand-over at instantiation";

    auto controller = instance->set_controller_state(garbage);
    ASSERT_FALSE(controller);
    EXPECT_EQ(controller.error().display(), "StateFailed: VST3 IEditController::setState failed (tresult=1)");

    // The component half is valid here, so the failure has to come from the controller half, and
    // the bundle call passes that error on unchanged.
    auto bundle = instance->set_state_bundle(PluginStateBundle{component_state({0.1f, 0.0f, 0.0f, 0.2f}), garbage});
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().display(), "StateFailed: VST3 IEditController::setState failed (tresult=1)");
}

TEST_F(StateTransfer, ACaptureAfterAnUnflushedEditFails) {
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->get_state_bundle()) << "right after instantiation the fence is 0 and so is the counter";
    ASSERT_EQ(edit_hooks("Gain").perform_edit(DTP_GAIN_PARAM_GAIN, 0.7), abi::kResultOk);
    // The second attempt must fail with the same numbers: a failed capture does not move the fence
    // up to the observed edit count.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto bundle = instance->get_state_bundle();
        ASSERT_FALSE(bundle);
        EXPECT_EQ(bundle.error().display(), "StateFailed: VST3 state capture crossed a controller edit at caller "
                                            "pre-dispatch check (flush fence=0, observed=1)");
    }
}

} // namespace
