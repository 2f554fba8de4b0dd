// A handler handed over while the worker signals or drops the sending end is
// run exactly once, with the outcome that happened.

#include "korvanel/engine_worker/dispatch_completion.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace korvanel::engine_worker {
namespace {

TEST(DispatchCompletionRace, HandlerAndWorkerMeetingRunTheHandlerOnce) {
    for (int round = 0; round < 2000; ++round) {
        const bool signal = round % 2 == 0;
        auto channel = make_completion_channel();
        std::atomic<int> runs{0};
        std::atomic<bool> succeeded{false};
        std::atomic<bool> go{false};
        std::thread worker([&, sender = std::move(channel.sender)]() mutable {
            while (!go.load()) {}
            if (signal) sender.signal();
            CompletionSender gone(std::move(sender));
        });
        go = true;
        await_dispatch_completion(std::move(channel.receiver), [&](std::expected<void, std::string> outcome) {
            succeeded = outcome.has_value();
            ++runs;
        });
        worker.join();
        ASSERT_EQ(runs.load(), 1) << round;
        ASSERT_EQ(succeeded.load(), signal) << round;
    }
}

} // namespace
} // namespace korvanel::engine_worker
