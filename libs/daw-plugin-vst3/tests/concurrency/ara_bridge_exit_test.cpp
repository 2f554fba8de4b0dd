// A live bridge of the fake ARA plug-in at the application's exit: once the
// main thread's executor refuses jobs, as an event loop that has ended does,
// a bridge released inside the host's exit service is still torn down in
// order on the main thread, and so is one whose teardown starts before the
// service; one that stays alive keeps the service only until its deadline,
// and the main thread takes no more jobs after it.

#include "ara_bridge_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace daw::plugin_vst3 {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct ExitOutcome {
    bool ended = false;
    pthread_t main{};
};

// On the main thread: the executor stops taking jobs, then the exit service
// runs `release` and serves until the bridges have ended or `wait` passes.
ExitOutcome exit_on_main_thread(BridgeHost& bridges, std::move_only_function<void()> release,
                                std::chrono::milliseconds wait) {
    std::promise<ExitOutcome> outcome;
    auto done = outcome.get_future();
    EXPECT_TRUE(bridges.executor->dispatch([&] {
        bridges.executor->set_mode(ThreadExecutor::Mode::Refuse);
        const bool ended = bridges.host.release_at_exit(std::move(release), std::chrono::steady_clock::now() + wait);
        outcome.set_value({ended, ::pthread_self()});
    }));
    return done.get();
}

TEST(AraBridgeExit, ABridgeReleasedAtExitIsTornDownInOrderOnTheMainThread) {
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    fake.configure(logged_component_script());
    auto made = bridges.instantiate(test_bundle("Ara"));
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_TRUE(made->control.has_value());
    EXPECT_EQ(bridges.host.exit_main_thread()->running_coordinators(), 1u);
    fake.reset();
    fake.configure(logged_component_script());

    const ExitOutcome exited = exit_on_main_thread(bridges, [&] { made->instance.reset(); }, 10'000ms);
    EXPECT_TRUE(exited.ended);
    EXPECT_THAT(fake.calls(), ::testing::ElementsAreArray(ordered_teardown_calls(exited.main)));
    EXPECT_EQ(bridges.host.exit_main_thread()->running_coordinators(), 0u);

    // After the service the host's main-thread jobs go to the refusing executor again.
    const auto refused = bridges.host.run_on_main_thread_sync([] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "VST3 main-thread dispatch failed: event loop closed");
}

// The event loop has ended but the exit's service has not begun: a bridge
// whose teardown starts now is refused by the loop, and waits for the service
// instead of being quarantined untorn.
TEST(AraBridgeExit, ATeardownThatStartsBeforeTheServiceWaitsForIt) {
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    fake.configure(logged_component_script());
    auto made = bridges.instantiate(test_bundle("Ara"));
    ASSERT_TRUE(made) << made.error().display();
    fake.reset();
    fake.configure(logged_component_script());

    std::promise<void> loop_ended;
    std::promise<void> serve;
    std::promise<ExitOutcome> outcome;
    ASSERT_TRUE(bridges.executor->dispatch([&, go = serve.get_future()]() mutable {
        bridges.executor->set_mode(ThreadExecutor::Mode::Refuse);
        bridges.host.exit_main_thread()->open_for_coordinators();
        loop_ended.set_value();
        go.wait();
        const bool ended = bridges.host.release_at_exit([] {}, std::chrono::steady_clock::now() + 10'000ms);
        outcome.set_value({ended, ::pthread_self()});
    }));
    loop_ended.get_future().wait();
    made->instance.reset();
    std::this_thread::sleep_for(100ms); // the coordinator asks for the main thread meanwhile
    serve.set_value();
    const ExitOutcome exited = outcome.get_future().get();
    EXPECT_TRUE(exited.ended);
    EXPECT_THAT(fake.calls(), ::testing::ElementsAreArray(ordered_teardown_calls(exited.main)));
}

TEST(AraBridgeExit, ABridgeLeftAliveKeepsTheServiceOnlyUntilItsDeadline) {
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    auto made = bridges.instantiate(test_bundle("Ara"));
    ASSERT_TRUE(made) << made.error().display();
    fake.reset();

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(exit_on_main_thread(bridges, [] {}, 100ms).ended);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(fake.count("destroyDocumentController"), 0u);
    EXPECT_EQ(bridges.host.exit_main_thread()->running_coordinators(), 1u);

    // With the loop running again the bridge tears down as usual.
    bridges.executor->set_mode(ThreadExecutor::Mode::Run);
    made->instance.reset();
    EXPECT_TRUE(eventually_called(fake, "uninitializeARA"));
}

} // namespace
} // namespace daw::plugin_vst3
