#include "daw/audio_api/main_thread_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using daw::audio_api::dispatch_and_wait;
using daw::audio_api::MainThreadDispatcher;
using daw::audio_api::MainThreadJob;
using daw::audio_api::MainThreadWaitFailure;
using namespace std::chrono_literals;

// A main thread as the event loop is one: every job is posted and runs on a
// later turn, also when posted from that thread. It can refuse jobs (a closed
// loop) or accept and then drop them unrun (a loop that exits with jobs queued).
class LoopDispatcher final : public MainThreadDispatcher {
public:
    enum class Mode { Run, Refuse, Drop };

    LoopDispatcher() : thread_([this] { run(); }) {}
    ~LoopDispatcher() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    [[nodiscard]] bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }

    std::expected<void, std::string> dispatch(MainThreadJob job) override {
        std::unique_lock lock(mutex_);
        if (mode_ == Mode::Refuse) return std::unexpected(std::string("event loop closed"));
        if (mode_ == Mode::Drop) {
            lock.unlock();
            [[maybe_unused]] MainThreadJob dropped = std::move(job);
            return {};
        }
        jobs_.push_back(std::move(job));
        lock.unlock();
        wake_.notify_all();
        return {};
    }

    void set_mode(Mode mode) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
    }
    [[nodiscard]] std::thread::id thread_id() const { return thread_.get_id(); }

private:
    void run() {
        for (;;) {
            MainThreadJob job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<MainThreadJob> jobs_;
    Mode mode_ = Mode::Run;
    bool stopping_ = false;
    std::thread thread_;
};

struct DropRecorder {
    std::shared_ptr<std::promise<std::thread::id>> dropped_on;
    explicit DropRecorder(std::shared_ptr<std::promise<std::thread::id>> promise) : dropped_on(std::move(promise)) {}
    DropRecorder(DropRecorder&& other) noexcept : dropped_on(std::move(other.dropped_on)) {}
    ~DropRecorder() {
        if (dropped_on) dropped_on->set_value(std::this_thread::get_id());
    }
};

TEST(DispatchAndWait, ATimeoutLeavesTheJobToRunLaterAndItsResultDiesOnTheMainThread) {
    LoopDispatcher loop;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto dropped_on = std::make_shared<std::promise<std::thread::id>>();
    auto drop_thread = dropped_on->get_future();

    auto result = dispatch_and_wait(
        loop,
        [released, dropped_on] {
            released.wait();
            return DropRecorder(dropped_on);
        },
        200ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, MainThreadWaitFailure::Kind::NoReply);
    EXPECT_EQ(result.error().text, "timed out waiting on channel");
    EXPECT_GE(result.error().elapsed, 200ms);

    release.set_value();
    ASSERT_EQ(drop_thread.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(drop_thread.get(), loop.thread_id());
}

TEST(DispatchAndWait, AJobDroppedUnrunEndsTheWaitAtOnce) {
    LoopDispatcher loop;
    loop.set_mode(LoopDispatcher::Mode::Drop);
    const auto started = std::chrono::steady_clock::now();
    auto result = dispatch_and_wait(loop, [] { return 1; }, 30s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, MainThreadWaitFailure::Kind::NoReply);
    EXPECT_EQ(result.error().text, "channel is empty and sending half is closed");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(DispatchAndWait, ARefusedDispatchCarriesTheExecutorsText) {
    LoopDispatcher loop;
    loop.set_mode(LoopDispatcher::Mode::Refuse);
    bool ran = false;
    auto result = dispatch_and_wait(loop, [&] { ran = true; }, 30s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, MainThreadWaitFailure::Kind::DispatchRefused);
    EXPECT_EQ(result.error().text, "event loop closed");
    EXPECT_FALSE(ran);
}

TEST(DispatchAndWait, HandsBackTheJobsResultFromTheMainThread) {
    LoopDispatcher loop;
    auto result = dispatch_and_wait(loop, [&] { return loop.is_main_thread(); }, 30s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

// A loop that posts even to itself would make a waiter on the main thread wait
// for its own turn until the timeout.
TEST(DispatchAndWait, OnTheMainThreadTheJobRunsInlineWithoutAPost) {
    LoopDispatcher loop;
    auto outer = dispatch_and_wait(
        loop,
        [&] {
            loop.set_mode(LoopDispatcher::Mode::Refuse); // a post would now fail
            auto inner = dispatch_and_wait(loop, [&] { return loop.is_main_thread(); }, 30s);
            loop.set_mode(LoopDispatcher::Mode::Run);
            return inner;
        },
        30s);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(*outer) << outer->error().text;
    EXPECT_TRUE(**outer);
}

} // namespace
