#pragma once
// The event loop of the window shell: GLib's default main context, which GTK
// and WebKitGTK dispatch their own events on, run by the thread that calls
// `run`. Contract as in event_loop.hpp: posted jobs run on the loop thread in
// posting order (a batch per turn, a quit stops it between two jobs); the
// exit runs the jobs still queued, and those posted meanwhile, for a bounded
// time before `post` fails with "event loop is shutting down". Each loop
// source is a GSource whose prepare asks the source for its descriptors (as
// unix fds) and deadline (as the timeout) and whose dispatch hands on what the
// poll found. A job, prepare or dispatch that throws ends the process, and so
// does adding or removing a source off the loop thread.

#include "korvanel/shell/event_loop.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GSource GSource;

namespace korvanel::shell_gtk {

class GtkEventLoop final : public shell::EventLoop {
public:
    GtkEventLoop();
    ~GtkEventLoop() override;
    GtkEventLoop(const GtkEventLoop&) = delete;
    GtkEventLoop& operator=(const GtkEventLoop&) = delete;

    std::expected<void, std::string> post(shell::LoopJob job) override;
    void quit() override;
    [[nodiscard]] bool is_loop_thread() const noexcept override;
    void run(shell::LoopCallbacks callbacks) override;

    shell::LoopSourceId add_source(std::shared_ptr<shell::LoopSource> source) override;
    bool remove_source(shell::LoopSourceId id) override;

    struct SourceState;

private:
    static int run_jobs(void* self);
    void require_loop_thread(const char* what) const;

    std::mutex mutex_;
    std::deque<shell::LoopJob> jobs_;
    bool shutting_down_ = false;
    unsigned jobs_source_ = 0; // the idle source that will run `jobs_`, 0 when none is pending
    std::atomic<bool> quit_requested_{false};
    std::atomic<std::thread::id> loop_thread_{};

    // Loop thread only.
    std::deque<shell::LoopJob> interrupted_; // what a quit left of a batch
    std::vector<std::pair<shell::LoopSourceId, GSource*>> sources_;
    shell::LoopSourceId next_source_id_ = 1;
};

} // namespace korvanel::shell_gtk
