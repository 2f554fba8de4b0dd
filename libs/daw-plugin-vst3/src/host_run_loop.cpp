/*
 * Drives plug-in event handlers and timers from poll. Registering stores an entry with a fresh id
 * and a reference to the handler; run_once then takes a snapshot through prepare_wait, polls, and
 * lets dispatch call what is ready or due. Handlers are called with the mutex free, so they may
 * register and unregister from inside a callback. dispatch walks the descriptors saved by
 * prepare_wait, so that call has to come first.
 */
#include "daw/plugin_vst3/host_run_loop.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace daw::plugin_vst3 {

abi::tresult HostRunLoop::registerEventHandler(abi::IEventHandler* handler, abi::FileDescriptor fd) {
    if (handler == nullptr || fd < 0) return abi::kInvalidArgument;
    // Each entry owns one reference, given back when the entry is unregistered or the loop is
    // destroyed.
    handler->addRef();
    std::lock_guard lock(mutex_);
    fds_.push_back({next_id_++, handler, fd});
    return abi::kResultOk;
}

abi::tresult HostRunLoop::unregisterEventHandler(abi::IEventHandler* handler) {
    if (handler == nullptr) return abi::kInvalidArgument;
    std::vector<abi::IEventHandler*> released;
    {
        std::lock_guard lock(mutex_);
        // A handler registered for two descriptors has two entries; both go here and it is
        // released twice.
        std::erase_if(fds_, [&](const FdEntry& e) {
            if (e.handler != handler) return false;
            released.push_back(e.handler);
            return true;
        });
    }
    // Released outside the lock: the plug-in may unregister more from its release.
    for (abi::IEventHandler* h : released) h->release();
    return released.empty() ? abi::kResultFalse : abi::kResultOk;
}

abi::tresult HostRunLoop::registerTimer(abi::ITimerHandler* handler, abi::TimerInterval milliseconds) {
    if (handler == nullptr) return abi::kInvalidArgument;
    handler->addRef();
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(milliseconds));
    std::lock_guard lock(mutex_);
    timers_.push_back({next_id_++, handler, interval, Clock::now() + interval});
    return abi::kResultOk;
}

abi::tresult HostRunLoop::unregisterTimer(abi::ITimerHandler* handler) {
    if (handler == nullptr) return abi::kInvalidArgument;
    std::vector<abi::ITimerHandler*> released;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(timers_, [&](const TimerEntry& e) {
            if (e.handler != handler) return false;
            released.push_back(e.handler);
            return true;
        });
    }
    for (abi::ITimerHandler* h : released) h->release();
    return released.empty() ? abi::kResultFalse : abi::kResultOk;
}

// Finds the entry again by id, since an earlier callback may have removed it after prepare_wait.
// Ids come from a counter, so a new registration at the same handler address is not mistaken for
// the old one.
VstRef<abi::IEventHandler> HostRunLoop::live_fd_handler(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(fds_.begin(), fds_.end(), [&](const FdEntry& e) { return e.id == id; });
    return it == fds_.end() ? VstRef<abi::IEventHandler>() : VstRef<abi::IEventHandler>::share(it->handler);
}

VstRef<abi::ITimerHandler> HostRunLoop::due_timer_handler(std::uint64_t id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(timers_.begin(), timers_.end(), [&](const TimerEntry& e) { return e.id == id; });
    if (it == timers_.end() || it->due > now) return {};
    // Counted from now and not from the old due time, so missed ticks are not made up: a 20 ms
    // timer due at 100 ms but served at 170 ms is next due at 190 ms.
    it->due = now + it->interval;
    return VstRef<abi::ITimerHandler>::share(it->handler);
}

// Returns the earliest due time, or nullopt without timers. The prepared list is used outside the
// mutex here and in dispatch, so both belong to one thread at a time.
std::optional<HostRunLoop::Clock::time_point> HostRunLoop::prepare_wait(std::vector<int>& descriptors) {
    descriptors.clear();
    prepared_.clear();
    std::optional<Clock::time_point> next_timer;
    std::lock_guard lock(mutex_);
    for (const FdEntry& e : fds_) {
        descriptors.push_back(e.fd);
        prepared_.push_back({e.id, e.fd});
    }
    for (const TimerEntry& e : timers_) {
        if (!next_timer || e.due < *next_timer) next_timer = e.due;
    }
    return next_timer;
}

std::size_t HostRunLoop::dispatch(std::span<const int> ready, Clock::time_point now) {
    std::size_t calls = 0;
    for (const PreparedFd& prepared : prepared_) {
        // Two handlers on the same descriptor are two prepared entries, and both get called.
        if (std::find(ready.begin(), ready.end(), prepared.fd) == ready.end()) continue;
        if (auto handler = live_fd_handler(prepared.id)) {
            handler->onFDIsSet(prepared.fd);
            ++calls;
        }
    }
    due_timer_ids_.clear();
    {
        // Only ids are collected under the lock; the handlers run after it is released, because
        // registering from a callback takes the same mutex.
        std::lock_guard lock(mutex_);
        for (const TimerEntry& e : timers_) {
            if (e.due <= now) due_timer_ids_.push_back(e.id);
        }
    }
    // A handler may register or unregister timers, so each is looked up again.
    for (const std::uint64_t id : due_timer_ids_) {
        if (auto handler = due_timer_handler(id, now)) {
            handler->onTimer();
            ++calls;
        }
    }
    return calls;
}

std::size_t HostRunLoop::run_once(std::chrono::milliseconds max_wait) {
    std::vector<int> descriptors;
    Clock::time_point wake = Clock::now() + max_wait;
    if (const auto next_timer = prepare_wait(descriptors)) wake = std::min(wake, *next_timer);
    std::vector<pollfd> polled;
    for (const int fd : descriptors) polled.push_back({fd, POLLIN, 0});
    // Rounded up, so that poll does not return just before a timer is due: 0.4 ms left becomes a 1
    // ms wait, not a zero one that would spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
    // An overdue timer gives a negative count, which poll would take as an endless wait; it
    // becomes 0. The upper bound keeps the value within int.
    const int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 1 << 30));
    // After an interrupting signal the revents are still the zeros set above, so dispatch serves
    // just the due timers.
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return 0;
    std::vector<int> ready;
    for (const pollfd& entry : polled) {
        // poll reports errors and hang-ups without being asked, and the handler is told of them as
        // well as of readable data.
        if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0) ready.push_back(entry.fd);
    }
    return dispatch(ready, Clock::now());
}

std::size_t HostRunLoop::event_handler_count() const {
    std::lock_guard lock(mutex_);
    return fds_.size();
}

std::size_t HostRunLoop::timer_count() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

// Gives back the references of entries still registered. It takes no lock, so no other thread may
// be using the loop by now.
HostRunLoop::~HostRunLoop() {
    for (const FdEntry& e : fds_) e.handler->release();
    for (const TimerEntry& e : timers_) e.handler->release();
}

VstRef<HostRunLoop> process_run_loop() {
    // Never released: handlers still registered at exit belong to libraries
    // that may already be closed.
    static const VstRef<HostRunLoop>* const loop = new VstRef<HostRunLoop>(make_vst_object<HostRunLoop>());
    return *loop;
}

} // namespace daw::plugin_vst3
