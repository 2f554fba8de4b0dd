/*
 * Runs plug-in state reads and writes on a worker thread, away from the audio thread. The handle's
 * methods queue a request with a reply sender and give the caller a completion at once; the worker
 * takes requests one at a time. For each it asks the audio side to detach the instance, runs the
 * operation, offers the instance back and waits for the restore before it replies. The request
 * queue is shared by handle and worker, the rings by worker and audio port. Stopping closes the
 * queue, answers what was not started and joins the thread.
 */
#include "daw/plugin_host/plugin_control_worker.hpp"

#include "daw/core/overloaded.hpp"

#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <system_error>
#include <variant>

#include "daw/core/thread_name.hpp"

namespace daw::plugin_host {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kRequestCapacity = 16;
// The rings are polled, with this sleep between tries, so the audio side never has to signal or
// take a lock.
constexpr auto kPollInterval = std::chrono::milliseconds(1);

struct GetStateRequest {
    PluginControlTarget target;
    std::uint64_t revision = 0;
    detail::ReplySender<StateBytes> reply;
};
struct SetStateRequest {
    PluginControlTarget target;
    std::uint64_t revision = 0;
    StateBytes state;
    detail::ReplySender<std::monostate> reply;
};
struct GetControllerStateRequest {
    PluginControlTarget target;
    std::uint64_t revision = 0;
    detail::ReplySender<std::optional<StateBytes>> reply;
};
struct GetStateBundleRequest {
    PluginControlTarget target;
    std::uint64_t revision = 0;
    detail::ReplySender<PluginStateBundle> reply;
};
// Wakes the worker when the handle stops, and also serves as the starting value of the variant in
// run().
struct ShutdownRequest {};

using WorkerRequest =
    std::variant<GetStateRequest, SetStateRequest, GetControllerStateRequest, GetStateBundleRequest, ShutdownRequest>;

} // namespace

namespace detail {

// The bounded request channel; the shutdown flag lives here so the worker's
// waits can see it.
struct RequestQueue {
    // Guards requests and closed. The shutdown flag is atomic because the worker's ring waits read
    // it without this lock.
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<WorkerRequest> requests;
    bool closed = false; // the handle is gone: no more senders
    std::atomic<bool> shutdown{false};
};

} // namespace detail

namespace {

// A plug-in error becomes the engine error with its display text.
template <typename T>
std::expected<T, AudioError> engine_result(std::expected<T, plugin_api::PluginError> result) {
    if (!result) return std::unexpected(AudioError::io_error(result.error().display()));
    return std::move(*result);
}

// A void result has no value to send, so success becomes std::monostate and can use the same reply
// type as the other operations.
std::expected<std::monostate, AudioError> engine_result(std::expected<void, plugin_api::PluginError> result) {
    if (!result) return std::unexpected(AudioError::io_error(result.error().display()));
    return std::monostate{};
}

// Runs a state operation on the worker thread; plug-in code that throws gives an error, not an escape.
template <typename T, typename Op>
std::expected<T, AudioError> run_state_operation(Op&& op) {
    try {
        return op();
    } catch (...) {
        return std::unexpected(AudioError::io_error("Other: plugin state operation threw"));
    }
}

// Owns the worker thread's side of both channels. Transactions run strictly one after another,
// which is what allows the rings to have a single restore hand-off.
class Worker {
public:
    Worker(std::shared_ptr<detail::RequestQueue> requests, std::shared_ptr<PluginControlRings> rings,
           PluginControlWorkerOptions options)
        : requests_(std::move(requests)), rings_(std::move(rings)), options_(options) {}

    void run() {
        core::set_current_thread_role("plugin-control");
        WorkerRequest request{ShutdownRequest{}};
        while (next_request(request)) {
            // Checked after a request was taken, so a request that arrives here during shutdown
            // still gets an answer instead of starting a transaction.
            if (requests_->shutdown.load(std::memory_order_acquire)) {
                answer_not_started(std::move(request));
                break;
            }
            if (std::holds_alternative<ShutdownRequest>(request)) break;
            try {
                serve(std::move(request));
            } catch (...) {
                // Out of memory while serving: the unanswered caller sees its reply channel close.
                std::fputs("[plugin-control] a state transaction failed with an exception\n", stderr);
            }
        }
        // Whatever still waits is answered, not dropped.
        std::deque<WorkerRequest> left;
        {
            // stop() sets the flag and closes the queue under this same lock, and queue_request()
            // checks both under it, so nothing can be added after this swap. The replies are then
            // sent without holding the lock.
            std::lock_guard lock(requests_->mutex);
            left.swap(requests_->requests);
        }
        for (WorkerRequest& request : left) answer_not_started(std::move(request));
    }

private:
    // Moves the next request into `request`; false once the queue is closed
    // and empty. (Filling a caller's variant, not returning an optional one,
    // keeps g++ 12's uninitialised-use analysis quiet at -O3.)
    bool next_request(WorkerRequest& request) {
        std::unique_lock lock(requests_->mutex);
        // A closed queue still hands out what it holds; false comes only once it is closed and
        // empty. With two requests left at closing, the next two calls return true and the third
        // returns false.
        requests_->arrived.wait(lock, [&] { return !requests_->requests.empty() || requests_->closed; });
        if (requests_->requests.empty()) return false;
        request = std::move(requests_->requests.front());
        requests_->requests.pop_front();
        return true;
    }

    static void answer_not_started(WorkerRequest request) {
        std::visit(core::Overloaded{[](ShutdownRequest&) {},
                              [](auto& r) { r.reply.send(std::unexpected(AudioError::engine_not_started())); }},
                   request);
    }

    void serve(WorkerRequest request) {
        std::visit(
            core::Overloaded{
                [](ShutdownRequest&) {},
                // Each runs beside processing: the slot plays the lent instance on.
                [&](GetStateRequest& r) {
                    r.reply.send(transaction<StateBytes>(r.target, r.revision, [](PluginInstance& instance) {
                        return engine_result(instance.get_state());
                    }));
                },
                [&](SetStateRequest& r) {
                    // Capturing r by reference works because the transaction finishes before the
                    // visit returns, while the request still owns the state bytes.
                    r.reply.send(transaction<std::monostate>(r.target, r.revision, [&r](PluginInstance& instance) {
                        return engine_result(instance.set_state(r.state));
                    }));
                },
                [&](GetControllerStateRequest& r) {
                    r.reply.send(transaction<std::optional<StateBytes>>(r.target, r.revision, [](PluginInstance& instance) {
                        return engine_result(instance.get_controller_state());
                    }));
                },
                [&](GetStateBundleRequest& r) {
                    r.reply.send(transaction<PluginStateBundle>(r.target, r.revision, [](PluginInstance& instance) {
                        return engine_result(instance.get_state_bundle());
                    }));
                },
            },
            request);
    }

    // One borrow: detach (cancelled by shutdown), the operation here, then the
    // restore, whose wait is bounded.
    template <typename T, typename Op>
    std::expected<T, AudioError> transaction(const PluginControlTarget& target, std::uint64_t revision, Op&& op) {
        // The token ties commands, events and the hand-off to this one transaction; a late event
        // from an earlier one carries a smaller number and is discarded.
        const std::uint64_t token = next_token_++;
        PluginControlCommand detach{PluginControlCommand::Kind::Detach, token, revision, target};
        // No time limit applies before the detach: with the audio side not running, the request
        // waits here or in the next step until it is served or shutdown begins.
        while (!rings_->commands.try_push(detach)) {
            if (shutting_down()) return std::unexpected(AudioError::engine_not_started());
            std::this_thread::sleep_for(kPollInterval);
        }
        // If shutdown cancels this wait, a Detached event may still arrive later. Its instance
        // then stays in the event ring and is destroyed together with the rings.
        std::optional<PluginControlEvent> detached = wait_for_event(token, true, std::nullopt);
        if (!detached) return std::unexpected(AudioError::engine_not_started());
        if (detached->kind == PluginControlEvent::Kind::Restored) {
            return std::unexpected(AudioError::io_error("plugin control protocol received restore before detach"));
        }
        if (detached->kind == PluginControlEvent::Kind::Failed) {
            destroy_plugin_instance(std::move(detached->instance)); // a failed detach carries none
            return std::unexpected(callback_error(detached->code));
        }

        std::unique_ptr<PluginInstance> instance = std::move(detached->instance);
        // An error or exception is kept as the answer and does not return early, because the
        // instance has to go back first.
        std::expected<T, AudioError> answer = run_state_operation<T>([&] { return op(*instance); });

        // The instance goes back before anything is answered, whatever the operation gave.
        rings_->restore.offer(token, std::move(instance));
        // Pushed only after the offer: the audio side claims the instance as soon as it sees this
        // command, and would drop the restore if it found none.
        PluginControlCommand restore{PluginControlCommand::Kind::Restore, token, revision, target};
        // One deadline covers both queueing the command and waiting for its event. If queueing
        // takes 3 ms, the event wait has the limit less 3 ms. Shutdown does not cut this short, so
        // a lent instance still gets its chance to return.
        const Clock::time_point deadline = Clock::now() + options_.restore_wait_limit;
        bool queued = false;
        while (!(queued = rings_->commands.try_push(restore)) && Clock::now() < deadline) {
            std::this_thread::sleep_for(kPollInterval);
        }
        std::optional<PluginControlEvent> restored;
        if (queued) restored = wait_for_event(token, false, deadline);
        if (!restored) {
            // Not served in time (the stream stopped): take the instance back.
            if (std::unique_ptr<PluginInstance> withdrawn = rings_->restore.withdraw()) {
                // Its slot may still be playing it: kept, untouched, until the rings go.
                rings_->unreturned.push_back(std::move(withdrawn));
                return std::unexpected(AudioError::io_error("plugin control restore was not served in time"));
            }
            // The audio thread claimed it just now: its event follows within a block.
            restored = wait_for_event(token, false, Clock::now() + options_.restore_wait_limit);
            // The second wait gets a fresh limit, so a transaction may spend up to about twice
            // restore_wait_limit on its restore.
            if (!restored) return std::unexpected(AudioError::io_error("plugin control restore was not served in time"));
        }
        switch (restored->kind) {
        // The operation's own result, which may itself be an error.
        case PluginControlEvent::Kind::Restored: return answer;
        case PluginControlEvent::Kind::Failed:
            destroy_plugin_instance(std::move(restored->instance));
            // A failed restore replaces the operation's answer, even if that was a success,
            // because the instance did not return to its slot.
            return std::unexpected(callback_error(restored->code));
        case PluginControlEvent::Kind::Detached:
            destroy_plugin_instance(std::move(restored->instance));
            return std::unexpected(AudioError::io_error("plugin control protocol detached twice"));
        }
        return answer;
    }

    // The event for `token`; events of abandoned transactions are discarded and
    // their instances destroyed here. None when cancelled by shutdown or past the deadline.
    std::optional<PluginControlEvent> wait_for_event(std::uint64_t token, bool cancellable,
                                                     std::optional<Clock::time_point> deadline) {
        while (!(cancellable && shutting_down())) {
            // The ring is read before the deadline is checked, so an event that is already there
            // is delivered even when the time has run out.
            if (std::optional<PluginControlEvent> event = rings_->events.try_pop()) {
                if (event->token == token) return event;
                destroy_plugin_instance(std::move(event->instance));
                // Goes straight on to the next event without sleeping, so leftovers are cleared in
                // one go.
                continue;
            }
            // Without a deadline the wait ends only with the event or, if cancellable, with
            // shutdown.
            if (deadline && Clock::now() >= *deadline) return std::nullopt;
            std::this_thread::sleep_for(kPollInterval);
        }
        return std::nullopt;
    }

    [[nodiscard]] bool shutting_down() const noexcept { return requests_->shutdown.load(std::memory_order_acquire); }

    std::shared_ptr<detail::RequestQueue> requests_;
    std::shared_ptr<PluginControlRings> rings_;
    PluginControlWorkerOptions options_;
    std::uint64_t next_token_ = 1;
};

// Hands a request to the worker, or says why not. On refusal the request and its reply sender are
// dropped here, and the caller gets the error directly instead of a completion.
template <typename T, typename Request>
std::expected<PluginControlCompletion<T>, AudioError> queue_request(detail::RequestQueue* queue, Request request,
                                                                    std::shared_ptr<detail::ReplyCell<T>> cell) {
    if (queue == nullptr) return std::unexpected(AudioError::engine_not_started());
    {
        std::lock_guard lock(queue->mutex);
        // Tested under the lock that stop() holds while closing, so a request is either refused or
        // in the queue in time for the worker to answer it.
        if (queue->closed || queue->shutdown.load(std::memory_order_acquire)) {
            return std::unexpected(AudioError::engine_not_started());
        }
        // Counts waiting requests only; the one being served has already left the queue. With 16
        // waiting, the next is refused at once, and the caller is not blocked.
        if (queue->requests.size() >= kRequestCapacity) return std::unexpected(AudioError::command_queue_full());
        queue->requests.emplace_back(std::move(request));
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    queue->arrived.notify_one();
    return PluginControlCompletion<T>(std::move(cell));
}

// Makes both ends of one reply: the sender travels inside the request, while the cell stays with
// the caller through its completion. Shared ownership lets either end go first.
template <typename T>
std::pair<std::shared_ptr<detail::ReplyCell<T>>, detail::ReplySender<T>> reply_channel() {
    auto cell = std::make_shared<detail::ReplyCell<T>>();
    return {cell, detail::ReplySender<T>(cell)};
}

} // namespace

PluginControlWorkerHandle::PluginControlWorkerHandle(std::shared_ptr<detail::RequestQueue> requests,
                                                     std::thread worker) noexcept
    : requests_(std::move(requests)), worker_(std::move(worker)) {}

PluginControlWorkerHandle::~PluginControlWorkerHandle() { stop(); }

// Can be called again, as the destructor does after an explicit stop: the queue is then already
// closed and the thread no longer joinable. It blocks until the worker ends, so a running state
// operation and its restore are waited for. Called on the thread that runs service(), it would
// hold up the very restore the worker is waiting for.
void PluginControlWorkerHandle::stop() {
    if (requests_) {
        {
            std::lock_guard lock(requests_->mutex);
            requests_->shutdown.store(true, std::memory_order_release);
            // A full queue needs no extra entry: the worker has requests to wake for and sees the
            // flag with the next one it takes.
            if (requests_->requests.size() < kRequestCapacity) requests_->requests.emplace_back(ShutdownRequest{});
            requests_->closed = true;
        }
        requests_->arrived.notify_all();
    }
    if (worker_.joinable()) worker_.join();
}

// Returns without waiting for the plug-in. An error here means the request was not queued; the
// outcome of the operation itself comes through the completion. The other request methods work the
// same way.
std::expected<PluginControlCompletion<StateBytes>, AudioError>
PluginControlWorkerHandle::get_state(PluginControlTarget target, std::uint64_t project_revision) {
    auto [cell, sender] = reply_channel<StateBytes>();
    return queue_request<StateBytes>(requests_.get(), GetStateRequest{target, project_revision, std::move(sender)},
                                     std::move(cell));
}

// The bytes are moved into the request, so they live until the worker has applied them, whatever
// the caller does meanwhile.
std::expected<PluginControlCompletion<std::monostate>, AudioError>
PluginControlWorkerHandle::set_state(PluginControlTarget target, std::uint64_t project_revision, StateBytes state) {
    auto [cell, sender] = reply_channel<std::monostate>();
    return queue_request<std::monostate>(
        requests_.get(), SetStateRequest{target, project_revision, std::move(state), std::move(sender)}, std::move(cell));
}

// The result is an optional inside an expected, so an empty controller state stays distinct from a
// failed request.
std::expected<PluginControlCompletion<std::optional<StateBytes>>, AudioError>
PluginControlWorkerHandle::get_controller_state(PluginControlTarget target, std::uint64_t project_revision) {
    auto [cell, sender] = reply_channel<std::optional<StateBytes>>();
    return queue_request<std::optional<StateBytes>>(
        requests_.get(), GetControllerStateRequest{target, project_revision, std::move(sender)}, std::move(cell));
}

std::expected<PluginControlCompletion<PluginStateBundle>, AudioError>
PluginControlWorkerHandle::get_state_bundle(PluginControlTarget target, std::uint64_t project_revision) {
    auto [cell, sender] = reply_channel<PluginStateBundle>();
    return queue_request<PluginStateBundle>(
        requests_.get(), GetStateBundleRequest{target, project_revision, std::move(sender)}, std::move(cell));
}

// Starts the thread and returns its two ends: the handle for callers and the port for the audio
// side. The rings live until both the worker and the port have let go of them, so the port may
// outlast the handle.
std::expected<PluginControlWorker, AudioError> spawn_plugin_control_worker(PluginControlWorkerOptions options) {
    auto requests = std::make_shared<detail::RequestQueue>();
    auto rings = std::make_shared<PluginControlRings>();
    std::thread thread;
    try {
        // The worker gets its own copies of both shared pointers, which leaves the local ones free
        // to be moved into the result below. The lambda is mutable because run() changes the
        // worker, for example its token counter.
        thread = std::thread([worker = Worker(requests, rings, options)]() mutable { worker.run(); });
    } catch (const std::system_error& error) {
        // std::thread throws system_error when no thread can be started; callers get it as an
        // ordinary error.
        return std::unexpected(AudioError::io_error(std::string("spawn plugin control worker: ") + error.what()));
    }
    return PluginControlWorker{PluginControlWorkerHandle(std::move(requests), std::move(thread)),
                               PluginControlAudioPort(std::move(rings))};
}

} // namespace daw::plugin_host
