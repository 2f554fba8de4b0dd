#pragma once
// The event loop without a window: a first-in first-out queue of jobs run by
// the thread that calls `run`, which waits in one poll(2) over an eventfd that
// posts and quitting write and over the descriptors of its loop sources, for
// at most the time to the nearest source deadline. For servers, tests and CI;
// the windowed shell has its own loop behind the same interface. Contract as
// in event_loop.hpp. Each pass runs the jobs queued when it woke (a quit stops
// it between two of them), then dispatches the sources. A job, prepare or
// dispatch that throws ends the process (it would otherwise vanish silently);
// so does a loop whose eventfd cannot be made. Adding or removing a source off
// the loop thread is a programming error and ends the process too.

#include "korvanel/shell/event_loop.hpp"

#include "daw/core/file_descriptor.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct pollfd;

namespace korvanel::shell {

class HeadlessEventLoop final : public EventLoop {
public:
    HeadlessEventLoop();
    ~HeadlessEventLoop() override;

    std::expected<void, std::string> post(LoopJob job) override;
    void quit() override;
    [[nodiscard]] bool is_loop_thread() const noexcept override;
    void run(LoopCallbacks callbacks) override;

    LoopSourceId add_source(std::shared_ptr<LoopSource> source) override;
    bool remove_source(LoopSourceId id) override;

private:
    struct AddedSource {
        LoopSourceId id = 0;
        std::shared_ptr<LoopSource> source; // null once removed
        LoopWait wait;
        std::size_t first_polled = 0; // its descriptors in the poll set
    };

    void wake() noexcept;
    // One wait and what follows it; false once quit was asked for.
    bool run_pass(std::deque<LoopJob>& batch, std::vector<struct pollfd>& polled, std::vector<int>& ready);
    void require_loop_thread(const char* what) const;

    daw::core::FileDescriptor wake_fd_;
    std::mutex mutex_;
    std::deque<LoopJob> jobs_;
    bool shutting_down_ = false;
    std::atomic<bool> quit_requested_{false};
    std::atomic<std::thread::id> loop_thread_{};

    // Loop thread only.
    std::vector<AddedSource> sources_;
    LoopSourceId next_source_id_ = 1;
};

} // namespace korvanel::shell
