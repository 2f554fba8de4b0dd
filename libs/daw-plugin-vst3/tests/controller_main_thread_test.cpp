// The edit controller is called on the main thread only: values the host
// hands the processor reach a separate controller through a job posted there,
// and messages between component and controller pass only on that thread.

#include "daw/plugin_vst3/host_connection_proxy.hpp"
#include "daw/plugin_vst3/host_message.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "test_bundle_ids.h"
#include "test_instances.hpp"
#include "thread_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_vst3::HostConnectionProxy;
using daw::plugin_vst3::HostMessage;
using daw::plugin_vst3::make_vst_object;
using daw::plugin_vst3::Vst3Host;
using daw::plugin_vst3::testing::ThreadExecutor;
using namespace daw::plugin_vst3::testing;

TEST(ControllerOnTheMainThread, HostValuesReachASeparateControllerThroughAPostedJob) {
    const auto executor = std::make_shared<ThreadExecutor>();
    Vst3Host host;
    ASSERT_TRUE(host.install_main_thread_executor(executor));
    auto instance = make_instance(gain_class(), host);
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->has_separate_controller());
    abi::IEditController* controller = instance->controller();
    const auto read = [&] { return on_main_thread(*executor, [&] { return controller->getParamNormalized(DTP_GAIN_PARAM_GAIN); }); };
    const double before = read();

    ASSERT_TRUE(instance->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 0, 0.125f));
    ASSERT_TRUE(instance->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 0, 0.75f));
    EXPECT_EQ(read(), before) << "nothing reaches the controller before the post";
    instance->controller_param_sync()->post_changes(); // from this (not the main) thread
    EXPECT_EQ(read(), 0.75) << "the newest value, on the main thread";

    // A refused job keeps the change for the next post.
    ASSERT_TRUE(instance->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 0, 0.25f));
    executor->refuse_next(1);
    instance->controller_param_sync()->post_changes();
    EXPECT_EQ(read(), 0.75);
    instance->controller_param_sync()->post_changes();
    EXPECT_EQ(read(), 0.25);

    // After destroy a post finds no controller.
    ASSERT_TRUE(instance->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 0, 1.0f));
    ASSERT_TRUE(on_main_thread(*executor, [&] { return instance->destroy().has_value(); }));
    instance->controller_param_sync()->post_changes();
    on_main_thread(*executor, [] { return 0; });
}

class CountingPoint final : public daw::plugin_vst3::VstObject<CountingPoint, abi::IConnectionPoint> {
public:
    abi::tresult connect(abi::IConnectionPoint*) override { return abi::kResultOk; }
    abi::tresult disconnect(abi::IConnectionPoint*) override { return abi::kResultOk; }
    abi::tresult notify(abi::IMessage*) override {
        ++notified;
        return abi::kResultOk;
    }
    std::atomic<int> notified{0};
};

TEST(ControllerOnTheMainThread, MessagesPassOnlyOnTheMainThread) {
    const auto executor = std::make_shared<ThreadExecutor>();
    auto destination = make_vst_object<CountingPoint>();
    auto proxy = make_vst_object<HostConnectionProxy>(VstRef<abi::IConnectionPoint>::share(destination.get()), executor);
    auto message = make_vst_object<HostMessage>();

    EXPECT_EQ(proxy->notify(message.get()), abi::kResultFalse) << "sent off the main thread, as from process";
    EXPECT_EQ(destination->notified, 0);
    EXPECT_EQ(on_main_thread(*executor, [&] { return proxy->notify(message.get()); }), abi::kResultOk);
    EXPECT_EQ(destination->notified, 1);
    EXPECT_EQ(on_main_thread(*executor, [&] { return proxy->notify(nullptr); }), abi::kInvalidArgument);

    on_main_thread(*executor, [&] {
        proxy->detach();
        return 0;
    });
    EXPECT_EQ(on_main_thread(*executor, [&] { return proxy->notify(message.get()); }), abi::kResultFalse);
    EXPECT_EQ(destination->notified, 1);
}

// The test bundle's controller greets its component through the host's
// message objects on connect; through the proxies the greeting still arrives,
// and the teardown disconnects each side from what it was connected to.
TEST(ControllerOnTheMainThread, AConnectedPairTalksThroughTheProxies) {
    const PluginLog log;
    auto instance = make_instance(gain_class());
    ASSERT_TRUE(instance);
    EXPECT_EQ(log.count("notify dtp-hello value=42"), 1u);
    EXPECT_TRUE(instance->destroy()) << "a disconnect from another point than the connected one fails";
}

} // namespace
