#include "daw/audio_api/main_thread_retirement_queue.hpp"
#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using daw::audio_api::MainThreadRetirementQueue;
using daw::audio_api::testing::ManualMainThreadDispatcher;

struct Log {
    const ManualMainThreadDispatcher* dispatcher = nullptr;
    std::vector<std::string> events; // "step a", "free a"
    bool off_main_thread = false;
};

// A retired object whose teardown takes `steps` reclaim steps.
class SteppedItem {
public:
    SteppedItem(std::string name, int steps, Log* log) : name_(std::move(name)), steps_left_(steps), log_(log) {}
    SteppedItem(SteppedItem&& other) noexcept
        : name_(std::move(other.name_)), steps_left_(other.steps_left_), log_(std::exchange(other.log_, nullptr)) {}
    SteppedItem& operator=(SteppedItem&&) = default;
    ~SteppedItem() { note("free"); }

    bool reclaim_step() {
        note("step");
        return --steps_left_ > 0;
    }

private:
    void note(const char* what) {
        if (log_ == nullptr) return;
        log_->events.push_back(std::string(what) + " " + name_);
        if (!log_->dispatcher->is_main_thread()) log_->off_main_thread = true;
    }

    std::string name_;
    int steps_left_;
    Log* log_;
};

struct RetirementFixture : ::testing::Test {
    std::shared_ptr<ManualMainThreadDispatcher> dispatcher = std::make_shared<ManualMainThreadDispatcher>();
    std::shared_ptr<MainThreadRetirementQueue<SteppedItem>> queue =
        MainThreadRetirementQueue<SteppedItem>::create(dispatcher);
    Log log{dispatcher.get(), {}, false};
};

TEST_F(RetirementFixture, ReleasesInRetireOrderOneStepPerPumpOnTheMainThread) {
    std::thread engine([&] {
        queue->retire(SteppedItem("a", 3, &log));
        queue->retire(SteppedItem("b", 1, &log));
    });
    engine.join();
    EXPECT_TRUE(log.events.empty()) << "nothing is released on the retiring thread";
    EXPECT_EQ(dispatcher->dispatched(), 1u) << "one pump for both items";

    const std::vector<std::vector<std::string>> after_each_pump = {
        {"step a"},
        {"step a", "step a"},
        {"step a", "step a", "step a", "free a"},
        {"step a", "step a", "step a", "free a", "step b", "free b"},
    };
    for (const auto& expected : after_each_pump) {
        ASSERT_TRUE(dispatcher->run_next());
        EXPECT_EQ(log.events, expected);
    }
    EXPECT_EQ(queue->pending(), 0u);
    // One more pump finds the queue empty and posts nothing further.
    EXPECT_TRUE(dispatcher->run_next());
    EXPECT_FALSE(dispatcher->run_next());
    EXPECT_FALSE(log.off_main_thread);

    queue->retire(SteppedItem("c", 1, &log));
    EXPECT_EQ(dispatcher->dispatched(), 6u) << "an idle queue posts a new pump";
    dispatcher->run_all();
    EXPECT_EQ(log.events.back(), "free c");
}

TEST_F(RetirementFixture, AFailedPostKeepsTheItemsForTheNextRetire) {
    dispatcher->fail_dispatch("event loop closed");
    queue->retire(SteppedItem("a", 1, &log));
    EXPECT_EQ(dispatcher->waiting(), 0u);
    EXPECT_EQ(queue->pending(), 1u);
    EXPECT_TRUE(log.events.empty());

    dispatcher->fail_dispatch(std::nullopt);
    queue->retire(SteppedItem("b", 1, &log));
    dispatcher->run_all();
    EXPECT_EQ(log.events, (std::vector<std::string>{"step a", "free a", "step b", "free b"}));
    EXPECT_FALSE(log.off_main_thread);
}

} // namespace
