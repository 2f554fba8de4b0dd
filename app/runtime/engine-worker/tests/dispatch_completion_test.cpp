// The completion channel's two ways to wait: the blocking wait, and the
// handed-over handler that runs where the sending end is signalled or
// dropped, or at once when that already happened.

#include "korvanel/engine_worker/dispatch_completion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::engine_worker {
namespace {

using Outcome = std::expected<void, std::string>;

struct Heard {
    std::vector<Outcome> outcomes;
    std::vector<std::thread::id> threads;
    CompletionHandler handler() {
        return [this](Outcome outcome) {
            outcomes.push_back(std::move(outcome));
            threads.push_back(std::this_thread::get_id());
        };
    }
};

const Outcome done{};
const Outcome disconnected{std::unexpect, std::string(kWorkerDisconnected)};

TEST(DispatchCompletion, AHandlerHearsTheOutcomeOnceWhereverItHappens) {
    enum class Step { signal_then_drop, drop };
    struct Case {
        Step step;
        bool handler_first;
        Outcome expected;
    };
    const Case cases[] = {
        {Step::signal_then_drop, true, done},  {Step::signal_then_drop, false, done},
        {Step::drop, true, disconnected},      {Step::drop, false, disconnected},
    };
    for (const Case& c : cases) {
        Heard heard;
        auto channel = make_completion_channel();
        std::optional<CompletionSender> sender(std::move(channel.sender));
        if (c.handler_first) await_dispatch_completion(std::move(channel.receiver), heard.handler());
        std::thread worker([&] {
            if (c.step == Step::signal_then_drop) {
                sender->signal();
                sender->signal();
            }
            sender.reset();
        });
        worker.join();
        if (!c.handler_first) await_dispatch_completion(std::move(channel.receiver), heard.handler());
        ASSERT_EQ(heard.outcomes.size(), 1u);
        EXPECT_EQ(heard.outcomes[0], c.expected);
        // A handler handed over first runs on the worker's thread, a late one on the caller's.
        EXPECT_EQ(heard.threads[0] == std::this_thread::get_id(), !c.handler_first);
    }
}

TEST(DispatchCompletion, TheBlockingWaitGivesTheSameOutcomes) {
    auto signalled = make_completion_channel();
    std::thread worker([sender = std::move(signalled.sender)]() mutable { sender.signal(); });
    EXPECT_EQ(wait_for_dispatch_completion(std::move(signalled.receiver)), done);
    worker.join();

    auto dropped = make_completion_channel();
    std::thread dropper([sender = std::move(dropped.sender)]() mutable { CompletionSender gone(std::move(sender)); });
    EXPECT_EQ(wait_for_dispatch_completion(std::move(dropped.receiver)), disconnected);
    dropper.join();
}

} // namespace
} // namespace korvanel::engine_worker
