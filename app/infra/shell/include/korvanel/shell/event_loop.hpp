#pragma once
// The event loop a shell runs on its loop (main) thread: jobs posted from any
// thread run there one at a time in posting order. When the loop is asked to
// quit, the jobs still queued run before it ends (a plug-in's teardown may be
// among them), and so do those posted while they run, until the queue is empty
// or `kExitDrainLimit` (loop_guard.hpp) has passed; what is left then is
// destroyed unrun on the loop thread. From then on, before `on_exit`, `post`
// fails at once with "event loop is shutting down", so nothing can wait for
// the loop while it exits. `run` is called once, on the thread that becomes
// the loop thread.
//
// Besides jobs the loop waits for loop sources: a source names, before every
// wait, the descriptors it wants watched for input and its next deadline, and
// is dispatched after a wait in which one of them became ready (readable, hung
// up or in error) or its deadline passed. The X connection of the editor
// windows and the plug-ins' run loop are sources. Sources are added and
// removed on the loop thread only (from a job, a dispatch or `on_start`); the
// loop calls them on the loop thread only, never while it holds a lock of its
// own, so a source may post, add or remove sources (itself included) from its
// calls. A source removed is not called again, also not later in the pass
// that removed it. A source must not block: the loop waits for everyone.
// Sources still added when the loop exits are released on the loop thread
// after `on_exit`. The two calls map onto any poll-style loop: a GLib main
// context, for one, gives each source a GSource whose prepare asks `prepare`
// (descriptors as unix fds, the deadline as its timeout) and whose dispatch
// hands on what its check found.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::shell {

using LoopJob = std::move_only_function<void()>;

inline constexpr std::string_view kLoopShuttingDown = "event loop is shutting down";

struct LoopCallbacks {
    std::move_only_function<void()> on_start; // first thing on the loop thread
    std::move_only_function<void()> on_exit;  // once, after the queued jobs have run
};

using LoopClock = std::chrono::steady_clock;

// What a source asks of one wait. The loop hands it cleared (the vector keeps
// its capacity, so a steady source allocates nothing per pass).
struct LoopWait {
    std::vector<int> descriptors;                 // watched for input during this one wait
    std::optional<LoopClock::time_point> deadline; // none: no deadline; not in the future: do not block
};

// What the wait found for a source.
struct LoopWake {
    std::span<const int> ready; // those of its descriptors that are readable, hung up or in error
    bool deadline_passed = false;
    LoopClock::time_point now;
};

class LoopSource {
public:
    virtual ~LoopSource() = default;
    // Before every wait; may be called without a dispatch following.
    virtual void prepare(LoopWait& wait) = 0;
    // After a wait in which one of the descriptors of this pass's `prepare`
    // became ready or its deadline passed.
    virtual void dispatch(const LoopWake& wake) = 0;
};

// Names an added source; never 0 and never given twice by one loop.
using LoopSourceId = std::uint64_t;

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Any thread; never waits for the loop thread.
    virtual std::expected<void, std::string> post(LoopJob job) = 0;
    // Any thread: the loop exits after the job it is running, if any.
    virtual void quit() = 0;
    [[nodiscard]] virtual bool is_loop_thread() const noexcept = 0;
    // Runs until `quit`; returns after `on_exit`.
    virtual void run(LoopCallbacks callbacks) = 0;

    // Loop thread only. The loop keeps a share of the source until it is removed.
    virtual LoopSourceId add_source(std::shared_ptr<LoopSource> source) = 0;
    // Loop thread only; false when no such source is added.
    virtual bool remove_source(LoopSourceId id) = 0;
};

} // namespace korvanel::shell
