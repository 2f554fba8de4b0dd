// The editor of a live bridge of the AraEditor test bundle, opened into an X11
// window (under a display, e.g. xvfb-run; skipped without one) on the main
// thread: an open view refuses destroy and any new view, and once it is
// closed the coordinator tears the bridge down in order.

#include "ara_bridge_host.hpp"
#include "x11_parent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace daw::plugin_vst3 {
namespace {

using namespace testing;
using plugin_api::PluginError;
using plugin_api::PluginErrorKind;
using plugin_api::PluginViewHandle;

TEST(AraBridgeEditor, AnOpenViewHoldsTheBridgeUntilItIsClosed) {
    X11Parent x;
    if (!x.available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("AraEditor"));
    fake.configure(logged_component_script());
    auto made = bridges.instantiate(test_bundle("AraEditor"), std::nullopt, DTP_GAIN_COMPONENT_CID);
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_TRUE(std::holds_alternative<ara_bridge_outcome::Bridged>(made->outcome));
    plugin_api::PluginInstance& bridge = *made->instance;

    auto factory = bridge.detach_view_factory();
    ASSERT_TRUE(factory);
    std::unique_ptr<PluginViewHandle> view = bridges.on_main_thread([&]() -> std::unique_ptr<PluginViewHandle> {
        auto opened = factory->open_view(x.parent());
        EXPECT_TRUE(opened) << opened.error().display();
        return opened ? std::move(*opened) : nullptr;
    });
    ASSERT_TRUE(view);
    EXPECT_TRUE(daw::testing::eventually([&] { return x.child_count() == 1; }, kBridgeEffectWait));

    auto refused = bridge.destroy();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (PluginError{PluginErrorKind::DestroyFailed,
                                            "close 1 active ARA plug-in editor view(s) before destroy"}));
    const auto second = bridges.on_main_thread([&] { return factory->open_view(x.parent()).error(); });
    EXPECT_EQ(second,
              (PluginError{PluginErrorKind::ViewFailed, "ARA plug-in is closing; a new editor view cannot be opened"}));
    EXPECT_FALSE(bridge.detach_view_factory());
    EXPECT_EQ(fake.count("destroyDocumentController"), 0u);

    const pthread_t main = bridges.main_pthread();
    bridges.on_main_thread([&] {
        view->close();
        view.reset();
        factory.reset();
    });
    EXPECT_TRUE(daw::testing::eventually([&] { return x.child_count() == 0; }, kBridgeEffectWait));
    ASSERT_TRUE(bridge.destroy());
    ASSERT_TRUE(eventually_called(fake, "release IPlugInEntryPoint"));
    EXPECT_THAT(calls_from(fake, "editor view notifySelection size=48 regions=0 sequences=0 range=none"),
                ::testing::ElementsAreArray(ordered_teardown_calls(main)));
    EXPECT_TRUE(daw::testing::eventually([&] { return !made->control->running(); }, kBridgeEffectWait));
}

} // namespace
} // namespace daw::plugin_vst3
