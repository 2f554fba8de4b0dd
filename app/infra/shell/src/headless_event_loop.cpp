/*
 * Runs an event loop without a window on top of `poll`. Each pass asks the sources what to wait
 * for, polls their descriptors together with an eventfd, runs the posted jobs and then dispatches
 * the sources that are ready. `post` and `quit` work from other threads and write to the eventfd
 * to end the wait, while sources are changed only on the loop thread and need no lock. On quit,
 * leftover jobs are dealt with first, then the exit callback runs and the sources are released.
 */
#include "korvanel/shell/headless_event_loop.hpp"

#include "korvanel/shell/loop_guard.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/system_error_text.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvanel::shell {

namespace {

int make_wake_fd() {
    // Non-blocking, so neither a wake nor the drain can stall; many wakes add up in one counter
    // that a single read clears.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) daw::core::fatal_invariant("event loop eventfd: " + daw::core::system_error_text(errno));
    return fd;
}

} // namespace

HeadlessEventLoop::HeadlessEventLoop() : wake_fd_(make_wake_fd()) {}

HeadlessEventLoop::~HeadlessEventLoop() = default;

void HeadlessEventLoop::wake() noexcept {
    const std::uint64_t one = 1;
    // Only EAGAIN can fail here (the counter is full), and a full counter wakes anyway.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_.get(), &one, sizeof one);
}

std::expected<void, std::string> HeadlessEventLoop::post(LoopJob job) {
    {
        std::lock_guard lock(mutex_);
        if (shutting_down_) return std::unexpected(std::string(kLoopShuttingDown));
        jobs_.push_back(std::move(job));
    }
    wake();
    return {};
}

void HeadlessEventLoop::quit() {
    // Stored before the wake, so the loop finds the flag set when the wait ends.
    quit_requested_.store(true, std::memory_order_release);
    wake();
}

bool HeadlessEventLoop::is_loop_thread() const noexcept {
    return loop_thread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void HeadlessEventLoop::require_loop_thread(const char* what) const {
    if (!is_loop_thread()) daw::core::fatal_invariant(std::string("event loop ") + what + " off the loop thread");
}

LoopSourceId HeadlessEventLoop::add_source(std::shared_ptr<LoopSource> source) {
    require_loop_thread("add_source");
    if (!source) daw::core::fatal_invariant("event loop add_source without a source");
    const LoopSourceId id = next_source_id_++;
    sources_.push_back(AddedSource{id, std::move(source), {}, 0});
    return id;
}

bool HeadlessEventLoop::remove_source(LoopSourceId id) {
    require_loop_thread("remove_source");
    const auto found =
        std::find_if(sources_.begin(), sources_.end(), [&](const AddedSource& added) { return added.id == id; });
    // An entry already emptied counts as missing, so removing the same id twice returns false the
    // second time.
    if (found == sources_.end() || !found->source) return false;
    // Kept in place until the pass ends, so a pass walking the list is not disturbed.
    std::shared_ptr<LoopSource> removed = std::move(found->source);
    removed.reset();
    return true;
}

// Returns false once a quit is seen. The three buffers belong to `run`, which saves allocations
// between passes and lets jobs left in `batch` survive a quit.
bool HeadlessEventLoop::run_pass(std::deque<LoopJob>& batch, std::vector<pollfd>& polled, std::vector<int>& ready) {
    if (quit_requested_.load(std::memory_order_acquire)) return false;
    // Emptied entries are erased only here, before the pass uses any index into the list.
    std::erase_if(sources_, [](const AddedSource& added) { return !added.source; });

    // Ask every source; the slot count is fixed here, sources added by a
    // prepare wait for the next pass.
    const std::size_t prepared = sources_.size();
    std::optional<LoopClock::time_point> deadline;
    polled.clear();
    polled.push_back(pollfd{wake_fd_.get(), POLLIN, 0});
    for (std::size_t i = 0; i < prepared; ++i) {
        if (!sources_[i].source) continue;
        // Out of the list while the source runs: it may add sources, which moves the list.
        LoopWait wait = std::move(sources_[i].wait);
        wait.descriptors.clear();
        wait.deadline.reset();
        const std::shared_ptr<LoopSource> source = sources_[i].source;
        run_guarded([&] { source->prepare(wait); }, "source prepare");
        // Remembers where this source's descriptors start: entry 0 is the eventfd, so if the first
        // source has two, it starts at 1 and the next at 3.
        sources_[i].first_polled = polled.size();
        for (const int fd : wait.descriptors) polled.push_back(pollfd{fd, POLLIN, 0});
        // The earliest deadline bounds the wait: of sources due in 50 ms and 20 ms, the second
        // decides.
        if (wait.deadline && (!deadline || *wait.deadline < *deadline)) deadline = wait.deadline;
        sources_[i].wait = std::move(wait);
    }
    {
        std::lock_guard lock(mutex_);
        // With jobs already queued, the poll only checks the descriptors and does not wait.
        if (!jobs_.empty()) deadline = LoopClock::now();
    }
    if (quit_requested_.load(std::memory_order_acquire)) return false;

    const int count = ::poll(polled.data(), polled.size(), wait_milliseconds(deadline, LoopClock::now()));
    if (count < 0) {
        if (errno != EINTR) daw::core::fatal_invariant("event loop poll: " + daw::core::system_error_text(errno));
        // A signal counts as a wait with nothing ready; jobs and passed deadlines are still
        // handled.
        for (pollfd& entry : polled) entry.revents = 0;
    }
    // Drained before the jobs are taken. `post` queues first and wakes second, so a job that
    // misses the swap below leaves its wake for the next poll.
    if ((polled[0].revents & POLLIN) != 0) {
        std::uint64_t drained = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_fd_.get(), &drained, sizeof drained);
    }

    {
        std::lock_guard lock(mutex_);
        // Jobs posted while this batch runs wait for the next pass, so a job that keeps reposting
        // itself cannot starve the sources.
        batch.swap(jobs_);
    }
    while (!batch.empty()) {
        if (quit_requested_.load(std::memory_order_acquire)) return false;
        LoopJob job = std::move(batch.front());
        batch.pop_front();
        run_guarded(job, "job");
    }
    if (quit_requested_.load(std::memory_order_acquire)) return false;

    const LoopClock::time_point now = LoopClock::now();
    // Sources added since the prepare step lie beyond `prepared` and were not polled, so they are
    // left out.
    for (std::size_t i = 0; i < prepared && i < sources_.size(); ++i) {
        if (quit_requested_.load(std::memory_order_acquire)) return false;
        if (!sources_[i].source) continue;
        const AddedSource& added = sources_[i];
        ready.clear();
        for (std::size_t k = 0; k < added.wait.descriptors.size(); ++k) {
            const pollfd& entry = polled[added.first_polled + k];
            // Hang-up and error count as ready too, so the source gets to read the end or the
            // failure.
            if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) ready.push_back(entry.fd);
        }
        const bool deadline_passed = added.wait.deadline && *added.wait.deadline <= now;
        if (ready.empty() && !deadline_passed) continue;
        // Keeps the source alive if it removes itself while dispatching. A dispatch may also add
        // sources and move the list, so `added` is not used after it.
        const std::shared_ptr<LoopSource> source = added.source;
        const LoopWake wake{ready, deadline_passed, now};
        run_guarded([&] { source->dispatch(wake); }, "source dispatch");
    }
    return !quit_requested_.load(std::memory_order_acquire);
}

void HeadlessEventLoop::run(LoopCallbacks callbacks) {
    // Set before the start callback, which may then add sources.
    loop_thread_.store(std::this_thread::get_id(), std::memory_order_release);
    if (callbacks.on_start) run_guarded(callbacks.on_start, "start");
    std::deque<LoopJob> batch;
    std::vector<pollfd> polled;
    std::vector<int> ready;
    while (run_pass(batch, polled, ready)) {
    }
    run_jobs_at_exit(std::move(batch), [this](bool last) {
        std::deque<LoopJob> taken;
        std::lock_guard lock(mutex_);
        taken.swap(jobs_);
        // Set under the lock that `post` checks it under, so a job is either taken here or
        // refused, never left behind in the queue.
        if (last || taken.empty()) shutting_down_ = true;
        return taken;
    });
    if (callbacks.on_exit) run_guarded(callbacks.on_exit, "exit");
    std::vector<AddedSource> added;
    // The list is emptied before the sources are destroyed, so a destructor that calls
    // `remove_source` finds nothing and gets false.
    added.swap(sources_);
    added.clear();
}

} // namespace korvanel::shell
