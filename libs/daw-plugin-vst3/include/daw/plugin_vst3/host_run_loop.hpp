#pragma once
// The Linux run loop the host offers editor views (IRunLoop): a plug-in
// registers timers and file-descriptor handlers, and the main thread's loop
// calls `run_once`, which waits for the first due timer or ready descriptor and
// calls the handlers. Registration may come from any thread; handlers are only
// ever called inside `run_once`, on the thread that calls it: the main thread.
// Each registered handler is held by a reference until it is unregistered or
// the loop is dropped (which must happen before its plug-in's library closes).
// `process_run_loop` is the one the host's editor views use.

#include "daw/plugin_vst3/abi/linux_run_loop.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace daw::plugin_vst3 {

class HostRunLoop final : public VstObject<HostRunLoop, abi::IRunLoop> {
public:
    using Clock = std::chrono::steady_clock;

    // A null handler or a negative descriptor: kInvalidArgument. One handler
    // may watch several descriptors.
    abi::tresult registerEventHandler(abi::IEventHandler* handler, abi::FileDescriptor fd) override;
    // Removes every descriptor of the handler; kResultFalse when it had none.
    abi::tresult unregisterEventHandler(abi::IEventHandler* handler) override;
    // A null handler: kInvalidArgument. An interval of 0 runs at each pass.
    abi::tresult registerTimer(abi::ITimerHandler* handler, abi::TimerInterval milliseconds) override;
    abi::tresult unregisterTimer(abi::ITimerHandler* handler) override;

    // Main thread. Waits at most `max_wait` for a ready descriptor or a due
    // timer, then calls the handlers of every ready descriptor and due timer
    // still registered (a handler may unregister itself or others). A timer's
    // next firing is one interval after this call, so a late loop never bursts.
    // Returns how many handler calls were made.
    std::size_t run_once(std::chrono::milliseconds max_wait);

    [[nodiscard]] std::size_t event_handler_count() const;
    [[nodiscard]] std::size_t timer_count() const;

    ~HostRunLoop();

private:
    struct FdEntry {
        std::uint64_t id;
        abi::IEventHandler* handler; // holds a reference
        abi::FileDescriptor fd;
    };
    struct TimerEntry {
        std::uint64_t id;
        abi::ITimerHandler* handler; // holds a reference
        Clock::duration interval;
        Clock::time_point due;
    };

    // A reference to the handler of a still registered entry, or none.
    VstRef<abi::IEventHandler> live_fd_handler(std::uint64_t id);
    VstRef<abi::ITimerHandler> due_timer_handler(std::uint64_t id, Clock::time_point now);

    mutable std::mutex mutex_;
    std::vector<FdEntry> fds_;
    std::vector<TimerEntry> timers_;
    std::uint64_t next_id_ = 1;
};

// The run loop of the process's main thread, made on first use and kept for
// the life of the process; the main loop calls its `run_once`.
[[nodiscard]] VstRef<HostRunLoop> process_run_loop();

} // namespace daw::plugin_vst3
