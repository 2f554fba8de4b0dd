#pragma once
// The main thread's last service to a VST3 host at the application's exit,
// shared by the host's copies, and the count of the host's running ARA bridge
// coordinators. Once the installed executor takes no more jobs (its event loop
// has ended), `serve` on the main thread runs `release`, which drops what
// still holds bridges (each then hands its teardown to its coordinator), and
// every host-level main-thread job other threads dispatch from the call's
// start (the coordinators' teardowns among them), in order, until no
// coordinator runs or the deadline passes. Outside `serve` no job comes here,
// except from a coordinator thread once `open_for_coordinators` was called:
// the event loop has ended, and a bridge's teardown must still reach the main
// thread, so it waits here for `serve`; other threads are refused by the loop
// at once, since the exit may be joining them.
// Jobs left unrun when it returns are dropped, which ends their callers'
// waits. `serve` on the main thread, the rest on any thread.

#include "daw/plugin_vst3/main_thread_executor.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace daw::plugin_vst3 {

class ExitMainThread {
public:
    // Held by a running coordinator from before its thread starts until the
    // thread ends (or fails to start).
    class RunningCoordinator {
    public:
        explicit RunningCoordinator(std::shared_ptr<ExitMainThread> exit);
        RunningCoordinator(RunningCoordinator&& other) noexcept = default;
        RunningCoordinator& operator=(RunningCoordinator&&) = delete;
        ~RunningCoordinator();

    private:
        std::shared_ptr<ExitMainThread> exit_;
    };

    // Marks the calling thread as a coordinator's, for the rest of its life.
    static void enter_coordinator_thread() noexcept;

    // The executor that runs jobs inside `serve` (for a coordinator thread
    // also once opened); null otherwise.
    [[nodiscard]] std::shared_ptr<Vst3MainThreadExecutor> serving_executor() const;
    // On the main thread once its event loop has ended and before `serve`.
    void open_for_coordinators();
    [[nodiscard]] std::size_t running_coordinators() const;

    // Whether no coordinator is left when it returns.
    bool serve(std::move_only_function<void()> release, std::chrono::steady_clock::time_point deadline);

private:
    class Executor;

    mutable std::mutex mutex_;
    std::condition_variable changed_; // a job queued or a coordinator ended
    std::size_t running_coordinators_ = 0;
    std::shared_ptr<Executor> serving_;
    bool serving_every_thread_ = false; // inside `serve`
    std::deque<MainThreadJob> jobs_;
};

} // namespace daw::plugin_vst3
