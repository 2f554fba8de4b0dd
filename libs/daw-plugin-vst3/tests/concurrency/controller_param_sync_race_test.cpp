// Values handed to the processor from one thread while another posts them to
// the edit controller: every post sends the newest value or leaves it for a
// later one, so once the writes stop the last post leaves the controller with
// every parameter's final value, set on the main thread only.

#include "daw/plugin_vst3/vst3_instance.hpp"

#include "test_bundle_ids.h"
#include "test_instances.hpp"
#include "thread_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_vst3::Vst3Host;
using daw::plugin_vst3::testing::ThreadExecutor;
using namespace daw::plugin_vst3::testing;

TEST(ControllerParamSyncRace, TheFinalValueReachesTheControllerOnTheMainThread) {
    constexpr int kRounds = 200000;
    const auto executor = std::make_shared<ThreadExecutor>();
    Vst3Host host;
    ASSERT_TRUE(host.install_main_thread_executor(executor));
    auto instance = make_instance(gain_class(), host);
    ASSERT_TRUE(instance);
    const auto sync = instance->controller_param_sync();
    abi::IEditController* controller = instance->controller();

    // The writes rise from the controller's own starting value, so a post
    // before the first write reads no larger value than any that follows.
    const double start = on_main_thread(*executor, [&] { return controller->getParamNormalized(DTP_GAIN_PARAM_GAIN); });
    std::atomic<bool> written{false};
    std::thread audio([&] {
        for (int round = 1; round <= kRounds; ++round) {
            const double value = start + (1.0 - start) * round / kRounds;
            instance->set_parameter_normalized_at(DTP_GAIN_PARAM_GAIN, 0, static_cast<float>(value));
        }
        written.store(true, std::memory_order_release);
    });
    double last_seen = start;
    while (!written.load(std::memory_order_acquire)) {
        sync->post_changes();
        const double seen = on_main_thread(*executor, [&] { return controller->getParamNormalized(DTP_GAIN_PARAM_GAIN); });
        EXPECT_GE(seen, last_seen) << "values only grow in this test; an older one came late";
        last_seen = seen;
    }
    audio.join();
    sync->post_changes();
    EXPECT_EQ(on_main_thread(*executor, [&] { return controller->getParamNormalized(DTP_GAIN_PARAM_GAIN); }), 1.0);
    EXPECT_TRUE(on_main_thread(*executor, [&] { return instance->destroy().has_value(); }));
}

} // namespace
