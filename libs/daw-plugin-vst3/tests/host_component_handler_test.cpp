/*
 * Checks how the calls a plug-in makes on its component handler become host state: a value in the
 * parameter store, a mark in the pending changes, an entry in the gesture queue, restart flags and
 * a counter. Most tests use a handler over targets they own and read directly; the last one goes
 * through a plug-in's hooks and looks at the instance instead. Edits name a parameter by id while
 * the store is indexed, and the map in the handler's targets joins the two. Values of pending
 * changes are read from the store when they are drained.
 */
#include "daw/plugin_vst3/host_component_handler.hpp"
#include "daw/plugin_vst3/host_parameter_changes.hpp"

#include "daw/testing/allocation_trap.hpp"

#include "test_bundle_ids.h"
#include "test_instances.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using daw::plugin_api::ParamGesture;
using daw::plugin_api::ParamGestureEvent;
using daw::plugin_api::ParamGestureQueue;
using daw::plugin_api::PluginParamStore;
using daw::plugin_vst3::HostComponentHandler;
using daw::plugin_vst3::HostParameterChanges;
using daw::plugin_vst3::make_vst_object;
using daw::plugin_vst3::PendingParamChanges;
using daw::plugin_vst3::Vst3PluginInstance;
using namespace daw::plugin_vst3::testing;
using ::testing::ElementsAre;
namespace abi = daw::plugin_vst3::abi;

// The (id, value) of every pending change, taken as a flush takes them.
std::vector<std::pair<abi::ParamID, double>> drain(PendingParamChanges& pending, const PluginParamStore& store) {
    auto changes = make_vst_object<HostParameterChanges>(pending.size());
    // The store is handed over for the values, so an edit that was marked but not stored would
    // show up here with an old value.
    pending.drain_into(*changes, store, PendingParamChanges::Offsets::Zero);
    std::vector<std::pair<abi::ParamID, double>> taken;
    for (abi::int32 i = 0; i < changes->getParameterCount(); ++i) {
        auto* queue = changes->getParameterData(i);
        double value = -1;
        // Each queue holds a single point, and the offset may be left out with a null pointer.
        queue->getPoint(0, nullptr, &value);
        taken.emplace_back(queue->getParameterId(), value);
    }
    return taken;
}

// A handler over its own store, pending changes and queue, without controller.
struct StandaloneHandler {
    // The place in this list is the parameter's index in the store and in the pending changes. It
    // has to agree with the id map given to the handler below: 20 is index 1 in both.
    std::vector<abi::ParamID> ids{10, 20, 30};
    std::shared_ptr<PluginParamStore> store = std::make_shared<PluginParamStore>(3);
    std::shared_ptr<PendingParamChanges> pending = std::make_shared<PendingParamChanges>(ids);
    std::shared_ptr<ParamGestureQueue> gestures = std::make_shared<ParamGestureQueue>();
    std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Without an executor nothing is posted: the flags wait for an activation.
    std::shared_ptr<daw::plugin_vst3::Vst3RestartRequest> restart =
        std::make_shared<daw::plugin_vst3::Vst3RestartRequest>();
    daw::plugin_vst3::VstRef<HostComponentHandler> handler = make_vst_object<HostComponentHandler>(
        HostComponentHandler::Targets{store, {{10, 0}, {20, 1}, {30, 2}}, pending, gestures, counter, {}, restart});
};

TEST(HostComponentHandler, AnEditStoresMarksAndCountsAnUnknownIdOnlyCounts) {
    StandaloneHandler h;
    EXPECT_EQ(h.handler->performEdit(20, 0.75), abi::kResultOk);
    EXPECT_EQ(h.store->get_or_zero(1), 0.75f);
    EXPECT_EQ(*h.counter, 1u);
    // An id that is not in the map is still answered with kResultOk and counted, but it neither
    // marks a change nor moves the store's epoch, as the last two checks show.
    EXPECT_EQ(h.handler->performEdit(99, 0.5), abi::kResultOk);
    EXPECT_EQ(*h.counter, 2u);
    EXPECT_THAT(drain(*h.pending, *h.store), ElementsAre(std::pair<abi::ParamID, double>{20, 0.75}));
    EXPECT_EQ(h.store->epoch(), 1u);
}

TEST(HostComponentHandler, RestartCountsEveryFlagsOnlyParameterValuesMarkChangesAndBusesAndLatencyAskARestart) {
    StandaloneHandler h;
    // Three flags in one call count once. The title flag is not passed on to the restart request,
    // which ends up with the other two only.
    EXPECT_EQ(h.handler->restartComponent(abi::kIoChanged | abi::kLatencyChanged | abi::kParamTitlesChanged),
              abi::kResultOk);
    EXPECT_EQ(*h.counter, 1u);
    EXPECT_TRUE(drain(*h.pending, *h.store).empty());
    EXPECT_EQ(h.restart->flags.load(), abi::kIoChanged | abi::kLatencyChanged);
    // Without a controller every parameter is handed over again as it is.
    EXPECT_EQ(h.handler->restartComponent(abi::kParamValuesChanged), abi::kResultOk);
    EXPECT_EQ(*h.counter, 2u);
    EXPECT_EQ(drain(*h.pending, *h.store).size(), 3u);
}

TEST(HostComponentHandler, GestureMarksQueueUntilTheQueueIsFull) {
    StandaloneHandler h;
    EXPECT_EQ(h.handler->beginEdit(10), abi::kResultOk);
    EXPECT_EQ(h.handler->endEdit(10), abi::kResultOk);
    EXPECT_THAT(h.gestures->drain(), ElementsAre(ParamGestureEvent{10, ParamGesture::Begin},
                                                 ParamGestureEvent{10, ParamGesture::End}));
    // The drain above left the queue empty, so exactly kCapacity marks fit. Without it this loop
    // would be refused before its end.
    for (std::size_t i = 0; i < ParamGestureQueue::kCapacity; ++i) ASSERT_EQ(h.handler->beginEdit(10), abi::kResultOk);
    EXPECT_EQ(h.handler->beginEdit(10), abi::kResultFalse);
    EXPECT_EQ(h.handler->endEdit(10), abi::kResultFalse);
    EXPECT_EQ(*h.counter, 0u) << "gestures are not edits";
}

TEST(HostComponentHandler, EditsAndRestartsAllocateNothing) {
    // Built outside the measured block, because making the shared targets allocates.
    StandaloneHandler h;
    DAW_EXPECT_NO_ALLOCATION({
        h.handler->performEdit(30, 0.25);
        h.handler->restartComponent(abi::kParamValuesChanged);
    });
}

TEST(HostComponentHandler, APlugInsOwnEditorReachesTheInstance) {
    PluginLog log;
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    // Making the instance has already set the handler, exactly once, so the hooks below reach this
    // instance without further steps.
    EXPECT_EQ(log.count("setComponentHandler set"), 1u);
    const EditHooks hooks = edit_hooks("Gain");
    ASSERT_NE(hooks.perform_edit, nullptr);

    // One hook call produces a begin, the edit and an end. The counter still reads 1, since only
    // the edit counts.
    EXPECT_EQ(hooks.perform_edit(DTP_GAIN_PARAM_OVERDRIVE, 0.125), abi::kResultOk);
    // The edit went in by id and is looked up by index, here 3. The test values, such as 0.125,
    // are exact in float, so plain equality works.
    EXPECT_EQ(instance->parameter_store()->get_or_zero(3), 0.125f);
    EXPECT_EQ(instance->controller_edit_count(), 1u);
    EXPECT_THAT(instance->gesture_queue()->drain(),
                ElementsAre(ParamGestureEvent{DTP_GAIN_PARAM_OVERDRIVE, ParamGesture::Begin},
                            ParamGestureEvent{DTP_GAIN_PARAM_OVERDRIVE, ParamGesture::End}));

    // A value changed behind the host's back comes in with the restart.
    DAW_EXPECT_NO_ALLOCATION(hooks.restart_component(DTP_GAIN_PARAM_GAIN, 0.875, abi::kParamValuesChanged));
    EXPECT_EQ(instance->parameter_store()->get_or_zero(0), 0.875f);
    EXPECT_EQ(instance->controller_edit_count(), 2u);
    // The hook is given 0.5 as well, but the flag does not speak of parameter values, so the store
    // keeps 0.875. The call is counted all the same.
    hooks.restart_component(DTP_GAIN_PARAM_GAIN, 0.5, abi::kIoChanged);
    EXPECT_EQ(instance->parameter_store()->get_or_zero(0), 0.875f);
    EXPECT_EQ(instance->controller_edit_count(), 3u);
}

} // namespace
