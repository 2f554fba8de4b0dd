#pragma once
// The Linux run loop the host offers editor views (IRunLoop): a plug-in
// registers timers and file-descriptor handlers, and the main thread serves
// them, either alone with `run_once`, which waits for the first due timer or
// ready descriptor and calls the handlers, or as part of the main loop's own
// wait: `prepare_wait` names the descriptors and the next timer, `dispatch`
// calls the handlers of what became ready. Registration may come from any
// thread (seen from the next `prepare_wait` on); handlers are only ever called
// inside `run_once` or `dispatch`, on the thread that calls it: the main thread.
// Each registered handler is held by a reference until it is unregistered or
// the loop is dropped (which must happen before its plug-in's library closes).
// `process_run_loop` is the one the host's editor views use.

#include "daw/plugin_vst3/abi/linux_run_loop.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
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

    // Main thread, before the main loop waits: the descriptors of every
    // registered handler go into `descriptors` (cleared first, one entry per
    // registration); answers when the next timer is due, none without timers.
    [[nodiscard]] std::optional<Clock::time_point> prepare_wait(std::vector<int>& descriptors);
    // Main thread, after that wait: calls the handlers of the descriptors in
    // `ready` that the last `prepare_wait` named, then of every timer due at
    // `now`, each only while still registered; a timer fired is due again one
    // interval after `now`. Returns how many handler calls were made.
    std::size_t dispatch(std::span<const int> ready, Clock::time_point now);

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

    // The registrations named by the last `prepare_wait` (main thread only).
    struct PreparedFd {
        std::uint64_t id;
        abi::FileDescriptor fd;
    };
    std::vector<PreparedFd> prepared_;
    std::vector<std::uint64_t> due_timer_ids_;
};

// The run loop of the process's main thread, made on first use and kept for
// the life of the process; the main loop calls its `run_once`.
[[nodiscard]] VstRef<HostRunLoop> process_run_loop();

} // namespace daw::plugin_vst3
