/*
 * Drives dispatch_and_wait through its outcomes with a dispatcher whose jobs run when the test
 * calls run_next: inline on the main thread, answered by a later turn, timed out, and refused. The
 * test's own thread acts as the main thread, so the waits that need a turn are made on helper
 * threads, which are joined before their results are read.
 */
#include "daw/audio_api/main_thread_wait.hpp"
#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

using daw::audio_api::dispatch_and_wait;
using daw::audio_api::MainThreadWaitFailure;
using daw::audio_api::testing::ManualMainThreadDispatcher;
using namespace std::chrono_literals;

// The event loop's dispatcher posts every job for a later turn, also from the
// main thread itself: a waiter there would wait for its own turn.
TEST(DispatchAndWaitOnALoop, OnTheMainThreadTheJobRunsInlineWithoutAPost) {
    ManualMainThreadDispatcher main_thread; // this thread is its main thread
    // With posting refused, an answer can only come from the job running inline.
    main_thread.fail_dispatch("a post would fail");
    auto answered = dispatch_and_wait(main_thread, [&] { return main_thread.is_main_thread(); }, 30s);
    ASSERT_TRUE(answered) << answered.error().text;
    EXPECT_TRUE(*answered);
    EXPECT_EQ(main_thread.dispatched(), 0u);
}

struct DropRecorder {
    std::shared_ptr<std::optional<std::thread::id>> dropped_on;
    explicit DropRecorder(std::shared_ptr<std::optional<std::thread::id>> cell) : dropped_on(std::move(cell)) {}
    // The move empties the source's pointer, so moved-from shells record nothing and the last
    // holder alone notes its thread.
    DropRecorder(DropRecorder&& other) noexcept : dropped_on(std::move(other.dropped_on)) {}
    ~DropRecorder() {
        if (dropped_on) *dropped_on = std::this_thread::get_id();
    }
};

TEST(DispatchAndWaitOnALoop, AnswersFromTheLoopAndDropsALateAnswerThere) {
    ManualMainThreadDispatcher main_thread;
    std::optional<std::expected<int, MainThreadWaitFailure>> answered;
    std::thread waiter([&] { answered = dispatch_and_wait(main_thread, [] { return 7; }, 30s); });
    while (main_thread.waiting() == 0) std::this_thread::yield();
    // The loop above has seen the job queued, so there is one to run.
    EXPECT_TRUE(main_thread.run_next());
    waiter.join();
    ASSERT_TRUE(answered && *answered);
    EXPECT_EQ(**answered, 7);

    auto dropped_on = std::make_shared<std::optional<std::thread::id>>();
    std::optional<std::expected<DropRecorder, MainThreadWaitFailure>> late;
    // No turn runs before the join, so the 50 ms wait must time out. The job stays queued and
    // outlives this thread; it may refer only to locals of the test.
    std::thread impatient(
        [&] { late.emplace(dispatch_and_wait(main_thread, [&] { return DropRecorder(dropped_on); }, 50ms)); });
    impatient.join();
    ASSERT_TRUE(late && !*late);
    EXPECT_EQ(late->error().text, "timed out waiting on channel");
    // The late job still runs, and its answer has no waiter left to take it.
    EXPECT_TRUE(main_thread.run_next());
    EXPECT_EQ(*dropped_on, std::this_thread::get_id()) << "dropped by the main thread's turn";

    main_thread.fail_dispatch("event loop is shutting down");
    std::optional<std::expected<void, MainThreadWaitFailure>> refused;
    std::thread refused_waiter([&] { refused = dispatch_and_wait(main_thread, [] {}, 30s); });
    refused_waiter.join();
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error().kind, MainThreadWaitFailure::Kind::DispatchRefused);
    EXPECT_EQ(refused->error().text, "event loop is shutting down");
}

} // namespace
