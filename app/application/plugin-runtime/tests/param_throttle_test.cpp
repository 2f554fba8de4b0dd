/*
 * Checks the polling pass that turns parameter stores and gesture queues into plugin events. A
 * test registers a store with its parameter list, writes values or pushes gestures, and calls
 * pass(), which polls the registry once and takes what the sink recorded. An entry starts from the
 * epoch its store has at registration, so a pass reports values just for stores written since then
 * or since the previous pass. Gestures come from their own queue and do not depend on the epoch.
 */
#include "korvanel/plugin_runtime/plugin_param_throttle.hpp"

#include "recording_event_sink.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_runtime;
using korvanel::engine_event::PluginEvent;
using korvanel::plugin_runtime::testing::RecordingEventSink;
using daw::plugin_api::ParamGesture;
using daw::plugin_api::ParamGestureQueue;
using daw::plugin_api::PluginParamMeta;
using daw::plugin_api::PluginParamStore;

std::vector<PluginParamMeta> params(std::initializer_list<std::uint32_t> ids) {
    std::vector<PluginParamMeta> list;
    for (const std::uint32_t id : ids) list.push_back({.id = id, .name = "p" + std::to_string(id), .unit = ""});
    return list;
}

PluginEvent changed(std::string instance, std::vector<korvanel::engine_event::PluginParamChangeItem> items) {
    return PluginEvent::ParamChanged{{std::move(instance), std::move(items)}};
}

struct ThrottleFixture : ::testing::Test {
    // Returns the store so that a test can write to it after registration. The store gets one slot
    // per id: with ids {1, 2}, slot 0 holds the value of id 1 and slot 1 that of id 2. Writes use
    // the slot, while events name the id.
    std::shared_ptr<PluginParamStore> add(std::uint64_t source, const std::string& instance,
                                          std::initializer_list<std::uint32_t> ids,
                                          std::shared_ptr<ParamGestureQueue> gestures = nullptr) {
        auto store = std::make_shared<PluginParamStore>(ids.size());
        registry.register_instance(AudioSourceId{source}, instance, store, params(ids), std::move(gestures));
        return store;
    }
    std::vector<PluginEvent> pass() {
        poll_param_changes_once(registry, sink);
        return sink.take();
    }

    PluginParamRegistry registry;
    RecordingEventSink sink;
};

TEST_F(ThrottleFixture, OneValueEventPerMovedStoreWithEveryParameter) {
    // Written before registration: the entry starts from there, so even the
    // first pass reports nothing.
    const auto store = std::make_shared<PluginParamStore>(3);
    store->set(0, 0.25F);
    registry.register_instance(AudioSourceId{1}, "synth#1", store, params({10, 20, 30}), nullptr);
    const auto quiet = add(2, "quiet#1", {1, 2});
    EXPECT_TRUE(pass().empty());

    // Ten writes end at 0.05 * 10 = 0.5 and still give a single event. It carries the values of
    // the two untouched parameters as well.
    for (int i = 1; i <= 10; ++i) store->set(1, 0.05F * static_cast<float>(i));
    EXPECT_EQ(pass(), (std::vector<PluginEvent>{changed("synth#1", {{10, 0.25F}, {20, 0.5F}, {30, 0.0F}})}));
    EXPECT_TRUE(pass().empty()); // nothing since the last look

    // A write of an equal value still moves the epoch.
    store->set(2, 0.0F);
    EXPECT_EQ(pass(), (std::vector<PluginEvent>{changed("synth#1", {{10, 0.25F}, {20, 0.5F}, {30, 0.0F}})}));
}

TEST_F(ThrottleFixture, GesturesComeBeforeTheValueEventInOnePass) {
    const auto gestures = std::make_shared<ParamGestureQueue>();
    const auto store = add(1, "fx#1", {4}, gestures);
    gestures->push(4, ParamGesture::Begin);
    // The value is written between the two gestures, yet its event comes after both, because a
    // pass does not keep the order between queue and store.
    store->set(0, 0.75F);
    gestures->push(4, ParamGesture::End);
    EXPECT_EQ(pass(), (std::vector<PluginEvent>{PluginEvent::ParamGestureStarted{{"fx#1", 4}},
                                                 PluginEvent::ParamGestureEnded{{"fx#1", 4}},
                                                 changed("fx#1", {{4, 0.75F}})}));
    EXPECT_TRUE(pass().empty()); // the queue was drained
}

TEST_F(ThrottleFixture, AnEmptyParameterListNeverReportsValues) {
    const auto gestures = std::make_shared<ParamGestureQueue>();
    // A store with room for one value under an empty list: its epoch moves.
    const auto store = std::make_shared<PluginParamStore>(1);
    registry.register_instance(AudioSourceId{1}, "none#1", store, {}, gestures);
    store->set(0, 1.0F);
    gestures->push(3, ParamGesture::Begin);
    EXPECT_EQ(pass(), (std::vector<PluginEvent>{PluginEvent::ParamGestureStarted{{"none#1", 3}}}));
}

TEST_F(ThrottleFixture, RegistrationReplacesAndDeregistrationForgets) {
    const auto first = add(1, "a#1", {1});
    first->set(0, 0.1F);
    const auto second = add(1, "a#2", {1}); // same source, new entry from its own epoch
    // The first store has left the registry, so moving its epoch has no effect on the next pass.
    first->set(0, 0.2F);
    EXPECT_TRUE(pass().empty());
    second->set(0, 0.3F);
    EXPECT_EQ(pass(), (std::vector<PluginEvent>{changed("a#2", {{1, 0.3F}})}));

    // The returned id belongs to the entry that was removed, here the replacement. A source
    // without an entry gives no id.
    EXPECT_EQ(registry.deregister(AudioSourceId{1}), "a#2");
    EXPECT_EQ(registry.deregister(AudioSourceId{1}), std::nullopt);
    second->set(0, 0.4F);
    EXPECT_TRUE(pass().empty());

    const auto third = add(3, "c#1", {1});
    third->set(0, 1.0F);
    // The value written just before has not been polled yet, and its event is lost together with
    // the entry.
    registry.clear();
    EXPECT_TRUE(pass().empty());
}

} // namespace
