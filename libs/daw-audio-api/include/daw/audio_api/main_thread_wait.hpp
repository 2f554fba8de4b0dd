#pragma once
// Runs a job on a main thread (any executor with `is_main_thread` and
// `dispatch`) and waits a bounded time for its answer through a reply channel
// that holds one value. On the main thread itself the job runs inline. A
// timeout never cancels the job: when it runs later, its result is dropped on
// the main thread. A job the executor drops without running ends the wait at
// once. Any thread may call; the caller blocks for at most the wait given.

#include "daw/audio_api/main_thread_dispatcher.hpp"

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace daw::audio_api {

// What `dispatch_and_wait` needs of an executor: the thread test and a post
// that fails with a text and drops the job unrun.
template <class Executor>
concept MainThreadExecutor = requires(Executor& executor, MainThreadJob job) {
    { std::as_const(executor).is_main_thread() } -> std::convertible_to<bool>;
    { executor.dispatch(std::move(job)) } -> std::same_as<std::expected<void, std::string>>;
};

struct MainThreadWaitFailure {
    // `Dropped`: the executor destroyed the job unrun (its loop ended);
    // `NoReply`: no answer within the wait.
    enum class Kind { DispatchRefused, NoReply, Dropped };
    Kind kind;
    // The executor's refusal text, or the wait error: "timed out waiting on
    // channel" or "channel is empty and sending half is closed".
    std::string text;
    // Time spent waiting for the reply (zero for a refused dispatch).
    std::chrono::nanoseconds elapsed{};
};

template <class Job>
using MainThreadJobResult = std::invoke_result_t<Job&>;

namespace detail {

template <class T>
struct Reply {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};

// Owned by the boxed job. Dropping it unsent closes the channel.
template <class T>
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<Reply<T>> reply) noexcept : reply_(std::move(reply)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) = delete;
    ~ReplySender() {
        if (!reply_) return;
        {
            std::lock_guard lock(reply_->mutex);
            reply_->sender_gone = true;
        }
        reply_->ready.notify_all();
    }

    void send(T value) {
        {
            std::unique_lock lock(reply_->mutex);
            // The caller stopped waiting: the value dies with this call, on
            // the executor's thread, after the lock is released.
            if (reply_->receiver_gone) return;
            reply_->value.emplace(std::move(value));
        }
        reply_->ready.notify_all();
    }

private:
    std::shared_ptr<Reply<T>> reply_;
};

template <class T>
std::expected<T, MainThreadWaitFailure> receive(Reply<T>& reply, std::chrono::nanoseconds wait,
                                                std::chrono::steady_clock::time_point started) {
    std::unique_lock lock(reply.mutex);
    reply.ready.wait_until(lock, started + wait, [&] { return reply.value.has_value() || reply.sender_gone; });
    if (reply.value) return std::move(*reply.value);
    reply.receiver_gone = true;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    if (reply.sender_gone) {
        return std::unexpected(MainThreadWaitFailure{MainThreadWaitFailure::Kind::Dropped,
                                                     "channel is empty and sending half is closed", elapsed});
    }
    return std::unexpected(
        MainThreadWaitFailure{MainThreadWaitFailure::Kind::NoReply, "timed out waiting on channel", elapsed});
}

} // namespace detail

// Runs `job` on `executor`'s thread and waits at most `wait` for its result.
template <MainThreadExecutor Executor, class Job>
std::expected<MainThreadJobResult<Job>, MainThreadWaitFailure> dispatch_and_wait(Executor& executor, Job job,
                                                                                  std::chrono::nanoseconds wait) {
    using Result = MainThreadJobResult<Job>;
    if (executor.is_main_thread()) {
        // Posting to the own loop and waiting for it would wait for ourselves.
        if constexpr (std::is_void_v<Result>) {
            job();
            return {};
        } else {
            return job();
        }
    }
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    auto reply = std::make_shared<detail::Reply<Stored>>();
    auto boxed = [job = std::move(job), sender = detail::ReplySender<Stored>(reply)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            job();
            sender.send(std::monostate{});
        } else {
            sender.send(job());
        }
    };
    if (auto dispatched = executor.dispatch(std::move(boxed)); !dispatched) {
        return std::unexpected(
            MainThreadWaitFailure{MainThreadWaitFailure::Kind::DispatchRefused, std::move(dispatched.error())});
    }
    auto received = detail::receive(*reply, wait, std::chrono::steady_clock::now());
    if (!received) return std::unexpected(std::move(received.error()));
    if constexpr (std::is_void_v<Result>) {
        return {};
    } else {
        return std::move(*received);
    }
}

} // namespace daw::audio_api
