// The run loop offered to editor views: descriptor handlers and timers fire
// only inside run_once, on the thread that runs it, whoever registered them.

#include "daw/plugin_vst3/host_application.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_vst3::HostRunLoop;
using daw::plugin_vst3::make_vst_object;
using daw::plugin_vst3::VstObject;
using daw::plugin_vst3::VstRef;
using namespace std::chrono_literals;

// Serves as descriptor handler and timer handler at once and records how often and on which thread
// it was called. It lives on the stack, so its reference count is only a number for the tests to
// check and release deletes nothing.
class Handlers final : public abi::IEventHandler, public abi::ITimerHandler {
public:
    abi::tresult queryInterface(const abi::TUID, void** obj) override {
        *obj = nullptr;
        return abi::kNoInterface;
    }
    abi::uint32 addRef() override { return ++refs; }
    abi::uint32 release() override { return --refs; }
    void onFDIsSet(abi::FileDescriptor fd) override {
        ++fd_calls;
        last_fd = fd;
        fd_thread = std::this_thread::get_id();
        char byte = 0;
        // Takes the byte out of the pipe. Left there, it would keep the descriptor readable and
        // the handler would be called again in the next pass.
        EXPECT_EQ(::read(fd, &byte, 1), 1);
        if (on_fd) on_fd();
    }
    void onTimer() override {
        ++timer_calls;
        timer_thread = std::this_thread::get_id();
        if (on_timer) on_timer();
    }

    // The 1 stands for the test's own reference; each registration adds one.
    abi::uint32 refs = 1;
    int fd_calls = 0, timer_calls = 0, last_fd = -1;
    std::thread::id fd_thread, timer_thread;
    std::function<void()> on_fd, on_timer;
};

// Index 0 is the end that a loop watches, index 1 the end that poke writes to. One poke makes the
// first readable until its byte is taken.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void poke() const { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
};

// Runs the loop on this thread until `done` or two seconds pass.
template <class Done>
void run_until(HostRunLoop& loop, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    while (!done() && std::chrono::steady_clock::now() < give_up) loop.run_once(10ms);
}

TEST(HostRunLoop, HandlersRegisteredElsewhereFireOnTheRunningThread) {
    auto loop = make_vst_object<HostRunLoop>();
    Handlers handlers;
    Pipe pipe;
    std::thread registrar([&] {
        EXPECT_EQ(loop->registerEventHandler(&handlers, pipe.fds[0]), abi::kResultOk);
        EXPECT_EQ(loop->registerTimer(&handlers, 5), abi::kResultOk);
        pipe.poke();
    });
    // Joining first means the plain fields of the handler can be read here without a lock.
    registrar.join();
    EXPECT_EQ(handlers.fd_calls + handlers.timer_calls, 0) << "nothing runs outside run_once";
    EXPECT_EQ(handlers.refs, 3u) << "each registration holds a reference";

    run_until(*loop, [&] { return handlers.fd_calls >= 1 && handlers.timer_calls >= 3; });
    // Still exactly one call although the timer needed several firings, since the handler emptied
    // the pipe.
    EXPECT_EQ(handlers.fd_calls, 1);
    EXPECT_EQ(handlers.last_fd, pipe.fds[0]);
    EXPECT_GE(handlers.timer_calls, 3);
    EXPECT_EQ(handlers.fd_thread, std::this_thread::get_id());
    EXPECT_EQ(handlers.timer_thread, std::this_thread::get_id());

    EXPECT_EQ(loop->unregisterEventHandler(&handlers), abi::kResultOk);
    EXPECT_EQ(loop->unregisterTimer(&handlers), abi::kResultOk);
    EXPECT_EQ(handlers.refs, 1u);
    // Removing something that is no longer registered is answered with kResultFalse, apart from
    // the bad argument given for null.
    EXPECT_EQ(loop->unregisterTimer(&handlers), abi::kResultFalse);
    pipe.poke();
    const int timer_calls = handlers.timer_calls;
    // The pipe is readable again and the wait is longer than the old interval of 5 ms, so either
    // handler would fire here if it were still registered.
    loop->run_once(20ms);
    EXPECT_EQ(handlers.fd_calls, 1);
    EXPECT_EQ(handlers.timer_calls, timer_calls);
}

TEST(HostRunLoop, WaitsForTheNextTimerAndNoLonger) {
    auto loop = make_vst_object<HostRunLoop>();
    Handlers handlers;
    // The clock is read before the timer exists: it is due one interval after
    // registration and again one interval after it fired, so the lower bounds
    // hold however late this thread runs (an interval measured from the end of
    // one call would not: a delay after the firing shortens it).
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(loop->registerTimer(&handlers, 30), abi::kResultOk);
    // run_once returns how many handlers it called. The wait of 5 s is only an upper limit, which
    // the timer cuts short after about 30 ms.
    EXPECT_EQ(loop->run_once(5s), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(loop->run_once(5s), 1u) << "due again one interval after it fired, never at once";
    const auto both = std::chrono::steady_clock::now() - start;
    EXPECT_GE(both, 60ms);
    EXPECT_LT(both, 5s) << "woke for the timer, not at the end of the longest wait";
    EXPECT_EQ(handlers.timer_calls, 2);
    loop->unregisterTimer(&handlers);
}

TEST(HostRunLoop, AHandlerMayUnregisterOthersWhileTheLoopRuns) {
    auto loop = make_vst_object<HostRunLoop>();
    Handlers first, second;
    Pipe pipe;
    ASSERT_EQ(loop->registerEventHandler(&first, pipe.fds[0]), abi::kResultOk);
    // With an interval of 0 the timer is due in the same pass as the descriptor. The descriptor's
    // handler goes first and removes it, so the pass has to notice that before it reaches the
    // timer.
    ASSERT_EQ(loop->registerTimer(&second, 0), abi::kResultOk);
    first.on_fd = [&] { loop->unregisterTimer(&second); };
    pipe.poke();
    loop->run_once(1s);
    EXPECT_EQ(first.fd_calls, 1);
    EXPECT_EQ(second.timer_calls, 0) << "unregistered before its turn in the same pass";
    EXPECT_EQ(loop->timer_count(), 0u);
    EXPECT_EQ(loop->event_handler_count(), 1u);
}

// The halves a main loop uses when it waits for more than this loop: what to
// watch and until when, then the handlers of what became ready.
TEST(HostRunLoop, NamesItsDescriptorsAndNextTimerAndDispatchesOnlyWhatWasNamedAndIsDue) {
    auto loop = make_vst_object<HostRunLoop>();
    Handlers watched, late, ticking, idle;
    Pipe first, second;
    // The old entry shows that prepare_wait replaces the contents of the vector and does not
    // append to them. Without timers it returns no time.
    std::vector<int> descriptors{99};
    EXPECT_FALSE(loop->prepare_wait(descriptors));
    EXPECT_TRUE(descriptors.empty());

    ASSERT_EQ(loop->registerEventHandler(&watched, first.fds[0]), abi::kResultOk);
    // Read before the timer is registered, so the due time cannot be earlier than this plus 20 ms.
    const auto before = HostRunLoop::Clock::now();
    ASSERT_EQ(loop->registerTimer(&ticking, 20), abi::kResultOk);
    ASSERT_EQ(loop->registerTimer(&idle, 5000), abi::kResultOk);
    const auto next_timer = loop->prepare_wait(descriptors);
    EXPECT_EQ(descriptors, std::vector<int>{first.fds[0]});
    ASSERT_TRUE(next_timer);
    EXPECT_GE(*next_timer, before + 20ms);
    EXPECT_LT(*next_timer, before + 5000ms) << "the nearest timer";

    // Registered after the prepare: its descriptor is not this pass's.
    ASSERT_EQ(loop->registerEventHandler(&late, second.fds[0]), abi::kResultOk);
    first.poke();
    second.poke();
    // Both descriptors are reported as ready, but only the first was named by the last
    // prepare_wait, so the second handler has to stay silent.
    const int ready[] = {first.fds[0], second.fds[0]};
    // Timers are judged by the time passed in, not by the clock, so 1 ms before the due time is
    // exact however slowly the test runs.
    EXPECT_EQ(loop->dispatch(ready, *next_timer - 1ms), 1u) << "no timer is due yet";
    EXPECT_EQ(watched.fd_calls, 1);
    EXPECT_EQ(late.fd_calls, 0);
    EXPECT_EQ(ticking.timer_calls, 0);

    // A timer counts as due at exactly its time. The one of 5000 ms is not, so a single handler is
    // called.
    EXPECT_EQ(loop->dispatch({}, *next_timer), 1u);
    EXPECT_EQ(ticking.timer_calls, 1);
    EXPECT_EQ(idle.timer_calls, 0);
    EXPECT_EQ(ticking.timer_thread, std::this_thread::get_id());
    EXPECT_GE(*loop->prepare_wait(descriptors), *next_timer + 20ms) << "due one interval after it fired";
    // The late descriptor is named from this prepare on, after the earlier one.
    EXPECT_EQ(descriptors, (std::vector<int>{first.fds[0], second.fds[0]}));

    // The handlers are declared after the loop and so are destroyed before it. Unregistering makes
    // the loop give up its references while they still exist.
    for (Handlers* handlers : {&watched, &late}) loop->unregisterEventHandler(handlers);
    for (Handlers* handlers : {&ticking, &idle}) loop->unregisterTimer(handlers);
}

TEST(HostRunLoop, RefusesNullHandlersAndBadDescriptorsAndReleasesWhatItHoldsWhenDropped) {
    // Declared outside the block to outlive the loop, which releases its two references when it
    // goes: 3 falls back to 1.
    Handlers handlers;
    {
        auto loop = make_vst_object<HostRunLoop>();
        EXPECT_EQ(loop->registerEventHandler(nullptr, 0), abi::kInvalidArgument);
        EXPECT_EQ(loop->registerEventHandler(&handlers, -1), abi::kInvalidArgument);
        EXPECT_EQ(loop->registerTimer(nullptr, 10), abi::kInvalidArgument);
        EXPECT_EQ(loop->unregisterEventHandler(nullptr), abi::kInvalidArgument);
        EXPECT_EQ(loop->unregisterEventHandler(&handlers), abi::kResultFalse);
        // Descriptor 0 is the lowest one accepted. The loop is never run here, so nothing reads
        // from it.
        ASSERT_EQ(loop->registerEventHandler(&handlers, 0), abi::kResultOk);
        ASSERT_EQ(loop->registerTimer(&handlers, 1000), abi::kResultOk);
        EXPECT_EQ(handlers.refs, 3u);
    }
    EXPECT_EQ(handlers.refs, 1u);
}

TEST(HostRunLoop, TheHostContextOffersTheProcessRunLoop) {
    auto host = make_vst_object<daw::plugin_vst3::HostApplication>();
    auto loop = daw::plugin_vst3::query_interface<abi::IRunLoop>(host.get());
    ASSERT_TRUE(loop);
    // The cast matters because the concrete object and its interface may have different addresses.
    // Equality shows that the host hands out the one loop of the process and not one of its own.
    EXPECT_EQ(loop.get(), static_cast<abi::IRunLoop*>(daw::plugin_vst3::process_run_loop().get()));
    EXPECT_TRUE(daw::plugin_vst3::query_interface<abi::IHostApplication>(host.get())) << "its own interface still";
}

} // namespace
