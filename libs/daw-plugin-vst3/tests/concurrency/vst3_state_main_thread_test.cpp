#include "daw/plugin_vst3/main_thread_executor.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"
#include "outside_bundles.hpp"
#include "thread_executor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace {

using daw::plugin_api::StateBytes;
using daw::plugin_vst3::MainThreadJob;
using daw::plugin_vst3::Vst3Host;
using daw::plugin_vst3::Vst3MainThreadExecutor;
using namespace daw::plugin_vst3::testing;
namespace abi = daw::plugin_vst3::abi;
using ::testing::ContainsRegex;
using ::testing::Not;

// A main thread that counts the jobs it is given and can run something on
// the dispatching thread first, as an edit that lands just then would.
class CountingExecutor final : public Vst3MainThreadExecutor {
public:
    [[nodiscard]] bool is_main_thread() const override { return thread_.is_main_thread(); }
    std::expected<void, std::string> dispatch(MainThreadJob job) override {
        dispatches.fetch_add(1);
        if (before_dispatch) before_dispatch();
        return thread_.dispatch(std::move(job));
    }
    std::expected<void, std::string> post(MainThreadJob job) override {
        dispatches.fetch_add(1);
        return thread_.post(std::move(job));
    }
    void set_mode(ThreadExecutor::Mode mode) { thread_.set_mode(mode); }

    std::atomic<int> dispatches{0};
    std::function<void()> before_dispatch;

private:
    ThreadExecutor thread_;
};

class StateOnTheMainThread : public ::testing::Test {
protected:
    StateOnTheMainThread() { EXPECT_TRUE(host.install_main_thread_executor(executor)); }

    PluginLog log;
    std::shared_ptr<CountingExecutor> executor = std::make_shared<CountingExecutor>();
    Vst3Host host;
};

// Component and controller state calls alike: one main-thread job per call
// that reaches the plug-in, none for a controller that is not there.
TEST_F(StateOnTheMainThread, EveryStateCallReachesThePlugInOnTheMainThread) {
    auto gain = make_instance(gain_class(), host);
    auto plain = make_instance(plain_class(), host);
    ASSERT_TRUE(gain && plain);
    auto state = gain->get_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(executor->dispatches, 1);
    EXPECT_EQ(plain->get_controller_state().value(), std::nullopt);
    EXPECT_TRUE(plain->set_controller_state(*state));
    EXPECT_EQ(executor->dispatches, 1) << "without a controller nothing is dispatched";
    // A new state also posts the check of the latency it may have changed.
    EXPECT_TRUE(plain->get_state());
    EXPECT_TRUE(plain->set_state({}));
    EXPECT_EQ(executor->dispatches, 4);

    EXPECT_TRUE(gain->set_state(*state));
    EXPECT_EQ(executor->dispatches, 6);
    EXPECT_TRUE(gain->get_controller_state());
    EXPECT_TRUE(gain->get_state_bundle());
    EXPECT_EQ(executor->dispatches, 8);
}

TEST_F(StateOnTheMainThread, ARefusedDispatchLoadsNothing) {
    auto gain = make_instance(gain_class(), host);
    ASSERT_TRUE(gain);
    auto state = gain->get_state();
    ASSERT_TRUE(state);
    executor->set_mode(ThreadExecutor::Mode::Refuse);
    auto loaded = gain->set_state(*state);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "StateFailed: VST3 controller main-thread dispatch failed: event loop closed");
    EXPECT_EQ(log.count("component setState"), 0u);
    EXPECT_EQ(log.count("controller setComponentState"), 1u) << "only the hand-over at instantiation";
    EXPECT_FALSE(gain->get_state());
    EXPECT_FALSE(gain->get_controller_state());
}

// The SDK's Host Checker notes the thread that made it and writes to standard
// error whenever a call the interface keeps on that thread comes from another.
// Made on the main thread, its state is read and written from this one.
TEST_F(StateOnTheMainThread, TheHostCheckerSeesItsStateCallsOnTheMainThread) {
    ASSERT_TRUE(outside_bundles_present({"host-checker.vst3"}));
    auto made = host.instantiate(outside_class("host-checker.vst3", "23FC190E02DD4499A8D2230E50617DA3"));
    ASSERT_TRUE(made) << made.error().display();
    auto& checker = **made;
    ::testing::internal::CaptureStderr();
    auto state = checker.get_state();
    const bool loaded = state && checker.set_state(*state).has_value();
    auto bundle = checker.get_state_bundle();
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state) << state.error().display();
    EXPECT_TRUE(loaded);
    EXPECT_THAT(written, Not(ContainsRegex("wrong [Tt]hread")));
    EXPECT_TRUE(checker.destroy());
}

TEST_F(StateOnTheMainThread, AnEditLandingAfterTheCallersCheckFailsTheMainThreadCheck) {
    auto gain = make_instance(gain_class(), host);
    ASSERT_TRUE(gain);
    const EditHooks hooks = edit_hooks("Gain");
    executor->before_dispatch = [&] { hooks.perform_edit(DTP_GAIN_PARAM_GAIN, 0.3); };
    auto bundle = gain->get_state_bundle();
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().display(), "StateFailed: VST3 state capture crossed a controller edit at main-thread "
                                        "task pre-check (flush fence=0, observed=1)");
    EXPECT_EQ(log.count("component getState"), 1u) << "only the hand-over at instantiation";
}

} // namespace
