/*
 * Runs an event loop on GLib's default main context, so posted jobs, registered sources and GTK's
 * own events take turns on one thread. Jobs wait in a queue under a mutex until an idle source
 * drains them in batches. A loop source is wrapped in a GSource whose callbacks translate GLib's
 * prepare, check and dispatch into the source's own prepare and dispatch. run takes the context,
 * iterates until quit, then runs the jobs left over, calls on_exit and releases the sources, in
 * that order. Sources are added and removed on the loop thread, while post and quit make no such
 * demand.
 */
#include "korvanel/shell_gtk/gtk_event_loop.hpp"

#include "korvanel/shell/loop_guard.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <string>

namespace korvanel::shell_gtk {
namespace {

// Hang-up and error count as ready too, so a source is woken when the other end of a descriptor
// goes away, not just when data arrives.
constexpr GIOCondition kWatched = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);

} // namespace

// What a GSource of a loop source carries; freed with the GSource.
struct GtkEventLoop::SourceState {
    std::shared_ptr<shell::LoopSource> source; // null once removed
    // Refilled by each prepare; source_check reads the deadline from here after the poll.
    shell::LoopWait wait;
    std::vector<int> watched;     // the descriptors the GSource polls now
    std::vector<gpointer> tags;   // their tags, in the same order
    // Filled by source_check, or by source_prepare when the deadline has already passed, and
    // handed to the source in its LoopWake.
    std::vector<int> ready;
    std::vector<pollfd> polled; // the descriptors asked in a prepare whose deadline passed
    bool deadline_passed = false;
    shell::LoopClock::time_point now;
};

namespace {

// The GSource must stay the first member: GLib allocates sizeof(LoopGSource) and passes back a
// GSource pointer that is cast to this type. GLib runs no constructors on that memory, so the C++
// state sits behind a pointer.
struct LoopGSource {
    GSource base;
    GtkEventLoop::SourceState* state;
};

GtkEventLoop::SourceState& state_of(GSource* source) { return *reinterpret_cast<LoopGSource*>(source)->state; }

// Asks the source what to wait for. TRUE means ready without polling; otherwise the timeout limits
// the poll, with -1 for no limit.
gboolean source_prepare(GSource* gsource, gint* timeout) {
    auto& state = state_of(gsource);
    *timeout = -1;
    // A share of its own keeps the source alive if it removes itself during its prepare, which
    // empties state.source.
    const std::shared_ptr<shell::LoopSource> source = state.source;
    if (!source) return FALSE;
    state.wait.descriptors.clear();
    state.wait.deadline.reset();
    shell::run_guarded([&] { source->prepare(state.wait); }, "source prepare");
    if (g_source_is_destroyed(gsource)) return FALSE;
    // The poll set changes only when the source asks for other descriptors.
    if (state.wait.descriptors != state.watched) {
        // All tags are replaced together, so tags[i] keeps belonging to watched[i]; source_check
        // relies on that pairing.
        for (gpointer tag : state.tags) g_source_remove_unix_fd(gsource, tag);
        state.tags.clear();
        state.watched = state.wait.descriptors;
        for (const int fd : state.watched) state.tags.push_back(g_source_add_unix_fd(gsource, fd, kWatched));
    }
    const auto now = shell::LoopClock::now();
    *timeout = shell::wait_milliseconds(state.wait.deadline, now);
    if (*timeout != 0) return FALSE;
    // GLib skips the check of a source ready from its prepare, so its
    // descriptors are asked here: a source whose deadline keeps passing (a
    // plug-in's timers) still gets its input before its deadline work, which
    // may read that input into a library's queue where nothing wakes it.
    state.ready.clear();
    state.polled.clear();
    for (const int fd : state.watched) state.polled.push_back(pollfd{fd, POLLIN, 0});
    // A zero timeout never blocks. If poll fails, ready stays empty and the source is dispatched
    // for its deadline alone.
    if (::poll(state.polled.data(), state.polled.size(), 0) > 0) {
        for (const pollfd& entry : state.polled) {
            if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0) state.ready.push_back(entry.fd);
        }
    }
    state.deadline_passed = true;
    state.now = now;
    return TRUE;
}

gboolean source_check(GSource* gsource) {
    auto& state = state_of(gsource);
    state.ready.clear();
    if (!state.source) return FALSE;
    for (std::size_t i = 0; i < state.tags.size(); ++i) {
        if ((g_source_query_unix_fd(gsource, state.tags[i]) & kWatched) != 0) state.ready.push_back(state.watched[i]);
    }
    // Read again because the poll may have waited. With a deadline at 100 ms, a descriptor that
    // ends the poll at 95 ms gives ready input and deadline_passed false.
    state.now = shell::LoopClock::now();
    state.deadline_passed = state.wait.deadline && *state.wait.deadline <= state.now;
    return !state.ready.empty() || state.deadline_passed;
}

// Continues even for a removed source: G_SOURCE_REMOVE would let GLib destroy a GSource that
// sources_ may still list. Taking a source out is left to release_source.
gboolean source_dispatch(GSource* gsource, GSourceFunc, gpointer) {
    auto& state = state_of(gsource);
    const std::shared_ptr<shell::LoopSource> source = state.source;
    if (!source) return G_SOURCE_CONTINUE;
    const shell::LoopWake wake{state.ready, state.deadline_passed, state.now};
    shell::run_guarded([&] { source->dispatch(wake); }, "source dispatch");
    return G_SOURCE_CONTINUE;
}

// Runs when the last reference goes. GLib holds one during a callback, so a source removed from
// its own dispatch keeps its state until that dispatch returns.
void source_finalize(GSource* gsource) {
    auto* loop_source = reinterpret_cast<LoopGSource*>(gsource);
    delete loop_source->state;
    loop_source->state = nullptr;
}

GSourceFuncs source_funcs{source_prepare, source_check, source_dispatch, source_finalize, nullptr, nullptr};

void release_source(GSource* gsource) {
    // Dropped before the GSource goes, so a source that holds the last share of
    // something the loop must release sees it released on the loop thread now.
    std::shared_ptr<shell::LoopSource> released = std::move(state_of(gsource).source);
    // Destroying detaches it from the context, which drops the context's reference; the unref then
    // gives back the one from g_source_new.
    g_source_destroy(gsource);
    g_source_unref(gsource);
    released.reset();
}

} // namespace

GtkEventLoop::GtkEventLoop() = default;

// A pending idle source carries this object's address, so it must not outlive it.
GtkEventLoop::~GtkEventLoop() {
    std::lock_guard lock(mutex_);
    if (jobs_source_ != 0) g_source_remove(jobs_source_);
}

std::expected<void, std::string> GtkEventLoop::post(shell::LoopJob job) {
    std::lock_guard lock(mutex_);
    if (shutting_down_) return std::unexpected(std::string(shell::kLoopShuttingDown));
    jobs_.push_back(std::move(job));
    // One idle source serves all queued jobs, so a nonzero id means a pass is already due. Default
    // priority, not idle priority, keeps a busy interface from starving the jobs.
    if (jobs_source_ == 0) jobs_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkEventLoop::run_jobs, this, nullptr);
    return {};
}

// Takes the whole queue under the lock and runs it without, so a job may post. If A in a batch of
// A and B posts C, C runs in a later pass, after B.
int GtkEventLoop::run_jobs(void* self) {
    auto& loop = *static_cast<GtkEventLoop*>(self);
    std::deque<shell::LoopJob> batch;
    {
        std::lock_guard lock(loop.mutex_);
        batch.swap(loop.jobs_);
        // Cleared under the same lock as the swap, so the next post schedules a new pass instead
        // of counting on this one, which is about to be removed.
        loop.jobs_source_ = 0;
    }
    while (!batch.empty()) {
        // Asked before each job: if A of a batch A, B, C calls quit, B and C move to interrupted_
        // in their order.
        if (loop.quit_requested_.load(std::memory_order_acquire)) {
            // Run first by the exit, like the headless loop's.
            for (auto& left : batch) loop.interrupted_.push_back(std::move(left));
            break;
        }
        shell::LoopJob job = std::move(batch.front());
        batch.pop_front();
        shell::run_guarded(job, "job");
    }
    return G_SOURCE_REMOVE;
}

void GtkEventLoop::quit() {
    // Stored before the wakeup, so the woken loop sees it. A quit that comes before run is kept,
    // and run then goes from on_start straight to its exit.
    quit_requested_.store(true, std::memory_order_release);
    // Remembered by the context when it is not waiting yet.
    g_main_context_wakeup(g_main_context_default());
}

bool GtkEventLoop::is_loop_thread() const noexcept {
    return loop_thread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void GtkEventLoop::require_loop_thread(const char* what) const {
    if (!is_loop_thread()) daw::core::fatal_invariant(std::string("event loop ") + what + " off the loop thread");
}

shell::LoopSourceId GtkEventLoop::add_source(std::shared_ptr<shell::LoopSource> source) {
    require_loop_thread("add_source");
    if (!source) daw::core::fatal_invariant("event loop add_source without a source");
    GSource* gsource = g_source_new(&source_funcs, sizeof(LoopGSource));
    auto* state = new SourceState;
    state->source = std::move(source);
    // Set before the attach, because prepare reads the state as soon as the context knows the
    // source.
    reinterpret_cast<LoopGSource*>(gsource)->state = state;
    g_source_set_priority(gsource, G_PRIORITY_DEFAULT);
    g_source_attach(gsource, g_main_context_default());
    const shell::LoopSourceId id = next_source_id_++;
    sources_.emplace_back(id, gsource);
    return id;
}

bool GtkEventLoop::remove_source(shell::LoopSourceId id) {
    require_loop_thread("remove_source");
    const auto found = std::find_if(sources_.begin(), sources_.end(), [&](const auto& added) { return added.first == id; });
    if (found == sources_.end()) return false;
    GSource* gsource = found->second;
    // Taken off the list before the release, which may run the source's destructor and so come
    // back into this class.
    sources_.erase(found);
    release_source(gsource);
    return true;
}

void GtkEventLoop::run(shell::LoopCallbacks callbacks) {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        daw::core::fatal_invariant("event loop: the main context belongs to another thread");
    }
    // Stored before on_start, so that callback may already add sources.
    loop_thread_.store(std::this_thread::get_id(), std::memory_order_release);
    if (callbacks.on_start) shell::run_guarded(callbacks.on_start, "start");
    while (!quit_requested_.load(std::memory_order_acquire)) g_main_context_iteration(context, TRUE);

    shell::run_jobs_at_exit(std::move(interrupted_), [this](bool last) {
        std::deque<shell::LoopJob> taken;
        std::lock_guard lock(mutex_);
        taken.swap(jobs_);
        if (jobs_source_ != 0) g_source_remove(jobs_source_);
        jobs_source_ = 0;
        // Set under the lock post takes, in the same step that finds the queue empty or makes the
        // last pass. A job is therefore either taken here or refused, never accepted and
        // forgotten.
        if (last || taken.empty()) shutting_down_ = true;
        return taken;
    });
    if (callbacks.on_exit) shell::run_guarded(callbacks.on_exit, "exit");
    std::vector<std::pair<shell::LoopSourceId, GSource*>> added;
    // Swapped out first, so a destructor that calls remove_source finds an empty list instead of
    // changing the one being walked.
    added.swap(sources_);
    for (const auto& [id, gsource] : added) release_source(gsource);
    g_main_context_release(context);
}

} // namespace korvanel::shell_gtk
