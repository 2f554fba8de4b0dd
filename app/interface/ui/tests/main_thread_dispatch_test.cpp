/*
 * Checks on which thread, and when, jobs meant for the main thread run, over two routes: the VST3
 * host's executor and the dispatcher used for retiring plug-ins. RunningApp starts a shell whose
 * setup step builds both, and the tests send jobs from their own thread or, through on_main, from
 * inside a main-thread turn. The executor's dispatch runs inline on the main thread and is queued
 * from elsewhere; its post and the retirement dispatcher wait for a later turn. Once the loop has
 * ended, jobs are refused and retired items go into quarantine.
 */
#include "running_shell.hpp"

#include "korvanel/ui/main_thread_retirement_dispatcher.hpp"
#include "korvanel/ui/vst3_main_thread_executor.hpp"

#include "korvanel/shell/app_builder.hpp"

#include "daw/audio_api/midi_event_block.hpp"
#include "daw/core/thread_name.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace korvanel::ui {
namespace {

// The application running on a thread whose role is "main"; the dispatchers
// are built there by the setup step, as start-up does.
struct RunningApp {
    std::shared_ptr<daw::plugin_vst3::Vst3Host> host = std::make_shared<daw::plugin_vst3::Vst3Host>();
    std::shared_ptr<UiMainThreadRetirementDispatcher> retirement;
    std::shared_ptr<PluginRetirementQueue> queue;
    std::optional<testing::RunningShell> shell;

    RunningApp() {
        shell::AppBuilder builder(testing::test_settings());
        // Registered before the setup step runs, because install gets only the handle and has to
        // reach the host through it.
        builder.manage(host);
        // Fills the members through `this` on the main thread. An error from install becomes the
        // result of the setup step.
        builder.setup([this](const shell::AppHandle& handle) -> std::expected<void, std::string> {
            retirement = std::make_shared<UiMainThreadRetirementDispatcher>(handle);
            queue = build_queue(handle);
            return vst3_main_thread_executor::install(handle);
        });
        shell.emplace(std::move(builder));
    }
    void stop() { shell->stop(); }
    [[nodiscard]] shell::AppHandle handle() const { return shell->handle(); }

    // Runs `body` on the main thread and waits for it.
    template <class Body>
    void on_main(Body body) {
        // Must not be called on the main thread, which would then wait for a job that only it can
        // run. A failing ASSERT inside `body` returns from `body` alone, so the promise is still
        // set and the wait ends.
        std::promise<void> finished;
        ASSERT_TRUE(handle().post([&] {
            body();
            finished.set_value();
        }));
        finished.get_future().wait();
    }
};

bool on_main_thread() { return daw::core::current_thread_role() == "main"; }

TEST(Vst3MainThreadExecutor, RunsInlineOnTheMainThreadAndPostsFromElsewhere) {
    RunningApp running;
    auto executor = running.host->main_thread_executor();
    ASSERT_NE(executor, nullptr);
    EXPECT_FALSE(executor->is_main_thread());

    running.on_main([&] {
        EXPECT_TRUE(executor->is_main_thread());
        bool ran = false;
        ASSERT_TRUE(executor->dispatch([&] { ran = true; }));
        EXPECT_TRUE(ran) << "on the main thread the job runs before dispatch returns";
    });

    // A post waits for a later turn, also on the main thread (a plug-in's
    // restart asked for inside its own call).
    std::promise<bool> posted_later;
    running.on_main([&] {
        // Shared with the job, since the job runs in a later turn, when this body and its locals
        // are gone.
        auto ran = std::make_shared<bool>(false);
        ASSERT_TRUE(executor->post([&posted_later, ran] {
            *ran = true;
            posted_later.set_value(on_main_thread());
        }));
        EXPECT_FALSE(*ran) << "a posted job never runs inside the call that posts it";
    });
    EXPECT_TRUE(posted_later.get_future().get());

    // From another thread it returns before the job runs: the main thread is
    // held busy until dispatch has returned.
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(running.handle().post([released] { released.wait(); }));
    std::promise<bool> ran_on_main;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(executor->dispatch([&] {
        ran = true;
        ran_on_main.set_value(on_main_thread());
    }));
    // Certain and not a matter of timing: the main thread is still waiting on `released`, so the
    // job cannot have started.
    EXPECT_FALSE(ran.load());
    release.set_value();
    EXPECT_TRUE(ran_on_main.get_future().get());
}

TEST(Vst3MainThreadExecutor, ASecondInstallationIsRefused) {
    RunningApp running;
    std::expected<void, std::string> again;
    // The setup step has already installed one, so this call must report an error.
    running.on_main([&] { again = vst3_main_thread_executor::install(running.handle()); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "VST3 main-thread executor is already installed");
}

TEST(RetirementDispatcher, NeverRunsAJobInlineEvenOnTheMainThread) {
    RunningApp running;
    std::promise<bool> later_on_main;
    running.on_main([&] {
        EXPECT_TRUE(running.retirement->is_main_thread());
        bool ran = false;
        ASSERT_TRUE(running.retirement->dispatch([&, flag = &ran] {
            *flag = true;
            later_on_main.set_value(on_main_thread());
        }));
        EXPECT_FALSE(ran);
    });
    EXPECT_TRUE(later_on_main.get_future().get());
    EXPECT_FALSE(running.retirement->is_main_thread());
}

TEST(RetirementDispatcher, AfterTheLoopHasEndedPostsFailAndRetiredItemsAreQuarantined) {
    RunningApp running;
    auto queue = running.queue;
    auto retirement = running.retirement;
    running.stop();
    auto refused = retirement->dispatch([] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "event loop is shutting down");

    // The count belongs to the whole process and other tests may have raised it, so only the
    // difference is checked.
    const std::size_t before = PluginRetirementQueue::quarantined_in_process();
    ::testing::internal::CaptureStderr();
    // Any retired object will do; a small event block serves as the one item that the message
    // counts.
    queue->retire(daw::plugin_host::GraveyardItem(
        std::make_unique<daw::audio_api::MidiEventBlock>(daw::audio_api::MidiEventBlock::with_capacity(4))));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[plugin-retire] main-thread dispatch failed (event loop is shutting down); quarantining 1 item(s)\n");
    EXPECT_EQ(PluginRetirementQueue::quarantined_in_process(), before + 1);
}

} // namespace
} // namespace korvanel::ui
