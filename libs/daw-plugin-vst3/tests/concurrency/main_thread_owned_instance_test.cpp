/*
 * Follows plug-in instances whose building, activation and destruction belong to the main thread,
 * played here by a ThreadExecutor. The wrapper hands its inner instance to a job there and waits a
 * limited time for it to come back. When the main thread refuses, drops or is late with the job,
 * the instance is either kept or quarantined, meaning that it is never terminated or freed. The
 * tests tell these outcomes apart by holds_instance, the quarantine count and the calls the
 * plug-in logged. That count spans tests, so it is compared with a value read beforehand.
 */
#include "daw/plugin_vst3/instance_quarantine.hpp"
#include "daw/plugin_vst3/main_thread_owned_instance.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include "daw/testing/allocation_trap.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"
#include "elapsed_pattern.hpp"
#include "thread_executor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

namespace {

using daw::plugin_api::PluginErrorKind;
using daw::plugin_api::PluginInstance;
using daw::plugin_vst3::MainThreadOwnedVst3PluginInstance;
using daw::plugin_vst3::quarantined_count;
using daw::plugin_vst3::Vst3Host;
using namespace daw::plugin_vst3::testing;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

using daw::plugin_vst3::testing::kElapsed;

// A host with its own main thread and a short wait. The environment is set
// before any thread of the test starts.
class MainThreadOwnership : public ::testing::Test {
protected:
    MainThreadOwnership() {
        ::setenv("DAW_VST3_TEST_BLOCK_MS", "1500", 1);
        EXPECT_TRUE(host.install_main_thread_executor(executor));
    }
    // Lets late jobs finish while the members they may use still exist, since those are destroyed
    // only after this body.
    ~MainThreadOwnership() override { run_queued(*executor); }

    std::unique_ptr<PluginInstance> instantiate(const daw::plugin_api::PluginIdentifier& identifier) {
        auto instance = host.instantiate(identifier);
        if (!instance) {
            ADD_FAILURE() << instance.error().display();
            return nullptr;
        }
        return std::move(*instance);
    }

    // Gives access to the wrapper behind the general interface. It throws rather than returning
    // null, so a wrong type fails the test at once.
    static MainThreadOwnedVst3PluginInstance& owned(std::unique_ptr<PluginInstance>& instance) {
        auto* wrapper = dynamic_cast<MainThreadOwnedVst3PluginInstance*>(instance.get());
        if (wrapper == nullptr) throw std::logic_error("not main-thread owned");
        return *wrapper;
    }

    PluginLog log;
    std::shared_ptr<ThreadExecutor> executor = std::make_shared<ThreadExecutor>();
    // The wait is far shorter than the 1500 ms a blocking plug-in takes, so such a call reliably
    // outlasts it.
    Vst3Host host{300ms};
};

TEST_F(MainThreadOwnership, InstancesAreBuiltActivatedAndDestroyedOnTheMainThread) {
    auto instance = instantiate(gain_class());
    ASSERT_TRUE(instance);
    auto& wrapper = owned(instance);
    // Looks past the wrapper to see the state the plug-in instance really reached. The pointer is
    // used only before destroy, after which the wrapper holds nothing.
    auto* inner = dynamic_cast<daw::plugin_vst3::Vst3PluginInstance*>(wrapper.inner());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(instance->descriptor().info.name, "DTP Gain");
    ASSERT_TRUE(instance->activate(48000, 128));
    EXPECT_TRUE(inner->is_active());
    ASSERT_TRUE(instance->deactivate());
    ASSERT_TRUE(instance->activate_offline(48000, 128));
    EXPECT_EQ(inner->process_mode(), daw::plugin_vst3::abi::kOffline);

    ASSERT_TRUE(instance->destroy());
    EXPECT_FALSE(wrapper.holds_instance());
    EXPECT_EQ(log.count("terminate component"), 1u);
    // From here on nothing more may reach the plug-in: a second destroy succeeds without effect,
    // and so does releasing the emptied wrapper.
    const auto logged = log.calls().size();
    EXPECT_TRUE(instance->destroy());
    instance.reset();
    EXPECT_EQ(log.calls().size(), logged);
}

TEST_F(MainThreadOwnership, ForwardedCallsStayOnTheCallersThreadAndAllocateNothing) {
    auto instance = instantiate(gain_class());
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->activate(48000, 128));
    // Any forwarded call that needed the main thread would now wait until its time ran out.
    BlockedThread blocked(*executor);
    // With the main thread busy these still answer: they never wait for it.
    DAW_EXPECT_NO_ALLOCATION({
        static_cast<void>(instance->descriptor());
        static_cast<void>(instance->set_parameter_normalized(DTP_GAIN_PARAM_GAIN, 0.5f));
    });
    EXPECT_EQ(instance->parameter_store()->size(), 4u);
}

// A refusal comes before the job could take the instance, so the wrapper still holds it and the
// same call works once the executor accepts again.
TEST_F(MainThreadOwnership, ARefusedActivationKeepsTheInstance) {
    auto instance = instantiate(gain_class());
    ASSERT_TRUE(instance);
    executor->set_mode(ThreadExecutor::Mode::Refuse);
    auto refused = instance->activate(48000, 128);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "StateFailed: VST3 controller main-thread dispatch failed: event loop closed");
    EXPECT_TRUE(owned(instance).holds_instance());
    executor->set_mode(ThreadExecutor::Mode::Run);
    EXPECT_TRUE(instance->activate(48000, 128));
}

// The job is queued but has not started when the wait ends, so the caller can still withdraw the
// instance. The job later runs and finds nothing to activate.
TEST_F(MainThreadOwnership, AnActivationThatTimesOutBeforeItRunsTakesTheInstanceBack) {
    auto instance = instantiate(gain_class());
    ASSERT_TRUE(instance);
    {
        BlockedThread blocked(*executor);
        auto late = instance->activate(48000, 128);
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().kind, PluginErrorKind::StateFailed);
        EXPECT_THAT(late.error().message,
                    MatchesRegex(std::string("VST3 controller main-thread activation lifecycle timed out after ") +
                                 kElapsed));
        EXPECT_TRUE(owned(instance).holds_instance());
    }
    // Gives the late job its turn; without it the count of zero below would prove nothing.
    run_queued(*executor);
    EXPECT_EQ(log.count("setActive 1"), 0u) << "the late job found the owner empty";
    // The instance taken back is still usable, not merely kept.
    EXPECT_TRUE(instance->activate(48000, 128));
}

// Here the job has already started and has the instance, so the caller cannot take it back while
// the plug-in is using it. It goes to quarantine, and the wrapper is left empty for good.
TEST_F(MainThreadOwnership, AHungActivationIsQuarantinedWithoutHoldingTheCallerOrEverFreeingIt) {
    auto instance = instantiate(plain_class("BlockActivate"));
    ASSERT_TRUE(instance);
    const std::size_t quarantined = quarantined_count();
    auto hung = instance->activate(48000, 128);
    // The caller is back while the plug-in is still inside setActive.
    EXPECT_EQ(log.count("setActive returned"), 0u);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().display(), "StateFailed: VST3 main-thread activation did not return the instance");
    EXPECT_FALSE(owned(instance).holds_instance());
    EXPECT_EQ(quarantined_count(), quarantined + 1);

    // Waits for the hung call to end. The plug-in does return from setActive, yet the instance is
    // not handed back to the wrapper.
    run_queued(*executor);
    EXPECT_EQ(log.count("setActive returned"), 1u);
    // The wrapper keeps the first failure and answers later calls with it, while destroy still
    // succeeds because nothing is left to destroy.
    EXPECT_EQ(instance->deactivate().error(), hung.error()) << "a teardown's deactivation fails, and goes on";
    EXPECT_TRUE(instance->destroy());
    instance.reset();
    run_queued(*executor);
    // Quarantine holds even after the wrapper is gone and the queue is empty: neither terminate
    // nor free was ever called.
    EXPECT_EQ(log.count("terminate component"), 0u);
    EXPECT_EQ(log.count("free component"), 0u);
}

// Unlike a late activation, a destroy that misses its time does not give the instance back, even
// if its job never started.
TEST_F(MainThreadOwnership, ADestroyTheMainThreadDoesNotRunInTimeQuarantinesTheInstance) {
    auto instance = instantiate(gain_class());
    ASSERT_TRUE(instance);
    const std::size_t quarantined = quarantined_count();
    {
        BlockedThread blocked(*executor);
        auto destroyed = instance->destroy();
        ASSERT_FALSE(destroyed);
        EXPECT_EQ(destroyed.error().kind, PluginErrorKind::DestroyFailed);
        EXPECT_THAT(destroyed.error().message,
                    MatchesRegex(std::string("VST3 main-thread destroy dispatch failed: StateFailed: VST3 controller "
                                             "main-thread destroy timed out after ") +
                                 kElapsed));
        EXPECT_EQ(quarantined_count(), quarantined + 1);
    }
    // The late destroy job gets its turn here and must not touch the quarantined instance.
    run_queued(*executor);
    EXPECT_EQ(log.count("terminate component"), 0u);
    EXPECT_EQ(log.count("free component"), 0u);
    // The failure is reported once; asked again, the wrapper has nothing left and succeeds.
    EXPECT_TRUE(instance->destroy());
}

TEST_F(MainThreadOwnership, ReleaseOnTheMainThreadDestroysBeforeItReturns) {
    auto instance = instantiate(gain_class());
    ASSERT_TRUE(instance);
    std::promise<std::size_t> terminated;
    ASSERT_TRUE(executor->dispatch([&] {
        // Runs on the executor's own thread, so the release must do its work in place. Queueing it
        // and waiting would block the thread that has to run it.
        instance.reset();
        terminated.set_value(log.count("terminate component") + log.count("free component"));
    }));
    // One terminate and one free make 2, both counted before the job itself ended.
    EXPECT_EQ(terminated.get_future().get(), 2u);
}

TEST_F(MainThreadOwnership, ReleaseElsewhereIsDeferredToTheMainThread) {
    auto instance = instantiate(gain_class());
    ASSERT_TRUE(instance);
    {
        BlockedThread blocked(*executor);
        // Returns although the main thread is blocked: a release queues the destruction and does
        // not wait for it.
        instance.reset();
        EXPECT_EQ(log.count("terminate component"), 0u);
    }
    run_queued(*executor);
    EXPECT_EQ(log.count("terminate component"), 1u);
    EXPECT_EQ(log.count("free component"), 1u);
}

// A release has no way to return an error, so when its job cannot run the instance is quarantined
// instead of being destroyed on the wrong thread. Refuse rejects the job at dispatch, while Drop
// accepts it and destroys it unrun.
TEST_F(MainThreadOwnership, ARefusedOrDroppedReleaseQuarantines) {
    for (const auto mode : {ThreadExecutor::Mode::Refuse, ThreadExecutor::Mode::Drop}) {
        auto instance = instantiate(gain_class());
        ASSERT_TRUE(instance);
        const std::size_t quarantined = quarantined_count();
        // Set only now, because building the instance needs a working executor; Run is restored
        // below for the next round.
        executor->set_mode(mode);
        instance.reset();
        EXPECT_EQ(quarantined_count(), quarantined + 1);
        executor->set_mode(ThreadExecutor::Mode::Run);
    }
    run_queued(*executor);
    EXPECT_EQ(log.count("terminate component"), 0u);
}

// The caller has its error while the plug-in is still initialising. The finished instance then has
// no owner, so the job that built it must also dispose of it on the main thread.
TEST_F(MainThreadOwnership, AnInstantiationThatTimesOutIsDroppedOnTheMainThreadLater) {
    auto instance = host.instantiate(plain_class("BlockInit"));
    ASSERT_FALSE(instance);
    EXPECT_EQ(instance.error().kind, PluginErrorKind::InstantiateFailed);
    EXPECT_THAT(instance.error().message,
                MatchesRegex(std::string("VST3 main-thread instantiate dispatch failed: StateFailed: VST3 controller "
                                         "main-thread controller lifecycle timed out after ") +
                             kElapsed));
    // Still zero because the main thread has not come out of the plug-in's initialisation.
    EXPECT_EQ(log.count("terminate component"), 0u);
    run_queued(*executor);
    EXPECT_EQ(log.count("terminate component"), 1u);
}

TEST_F(MainThreadOwnership, HostDestroyOnTheMainThreadQuarantinesWhenRefused) {
    auto first = host.instantiate_impl(gain_class());
    ASSERT_TRUE(first);
    ASSERT_TRUE((*first)->activate(48000, 128));
    // Ownership moves into the call, so on failure the caller has nothing left to clean up. The
    // instance is still active here, and the log shows that it was deactivated as well as
    // terminated.
    ASSERT_TRUE(host.destroy_instance_on_main_thread(std::move(*first)));
    EXPECT_EQ(log.count("setActive 0"), 1u);
    EXPECT_EQ(log.count("terminate component"), 1u);

    auto second = host.instantiate_impl(gain_class());
    ASSERT_TRUE(second);
    const std::size_t quarantined = quarantined_count();
    executor->set_mode(ThreadExecutor::Mode::Refuse);
    auto refused = host.destroy_instance_on_main_thread(std::move(*second));
    ASSERT_FALSE(refused);
    // The message nests the causes, from the failed destroy through the dispatch to the executor's
    // own text.
    EXPECT_EQ(refused.error().display(), "DestroyFailed: VST3 main-thread destroy failed; instance quarantined: "
                                         "Other: VST3 main-thread dispatch failed: event loop closed");
    EXPECT_EQ(quarantined_count(), quarantined + 1);
    // The one terminate is the first instance's; the second was never torn down.
    EXPECT_EQ(log.count("terminate component"), 1u);
    // Restored so that the fixture's destructor can run its queued jobs.
    executor->set_mode(ThreadExecutor::Mode::Run);
}

using MainThreadOwnershipDeathTest = MainThreadOwnership;

// Calling a forwarded method on an emptied wrapper ends the process with a message instead of
// returning an error. Only destroy, and the failed deactivate after a hung activation, are shown
// to tolerate that state.
TEST_F(MainThreadOwnershipDeathTest, ForwardingAfterDestroyIsABrokenInvariant) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    auto instance = instantiate(plain_class());
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->destroy());
    EXPECT_DEATH(static_cast<void>(instance->get_state()), "VST3 instance methods are not called after destroy");
}

} // namespace
