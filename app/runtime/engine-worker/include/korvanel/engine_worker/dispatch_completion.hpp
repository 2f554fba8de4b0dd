#pragma once
// The completion channel of one transport command: capacity 1, carrying no
// value. The engine worker signals it once, without ever waiting. The caller
// either hands the receiving end a handler with `await_dispatch_completion`,
// which holds no thread while the worker runs (the handler runs on the thread
// that signals or drops the sending end, or at once when that already
// happened), or blocks with `wait_for_dispatch_completion`. Both fail with
// "engine worker disconnected before command completion" when the sending end
// was dropped unsignalled (the worker ended, or the command was queued behind
// a shutdown). Sender on the worker, receiver on any one thread.

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvanel::engine_worker {

inline constexpr std::string_view kWorkerDisconnected = "engine worker disconnected before command completion";

// What a waiting command learns: done, or the disconnect text. Run once; it
// must not throw and must not wait for the engine worker.
using CompletionHandler = std::move_only_function<void(std::expected<void, std::string>)>;

namespace completion_detail {
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
    bool sender_gone = false;
    CompletionHandler handler; // set by `await_dispatch_completion` while neither happened
};
} // namespace completion_detail

class CompletionSender {
public:
    explicit CompletionSender(std::shared_ptr<completion_detail::State> state) : state_(std::move(state)) {}
    CompletionSender(CompletionSender&&) noexcept = default;
    CompletionSender& operator=(CompletionSender&& other) noexcept;
    CompletionSender(const CompletionSender&) = delete;
    CompletionSender& operator=(const CompletionSender&) = delete;
    ~CompletionSender();

    // The one signal; a second one, or one after the receiver is gone, is
    // ignored. Runs a handed-over handler on this thread.
    void signal() noexcept;

private:
    void drop() noexcept;
    std::shared_ptr<completion_detail::State> state_;
};

class CompletionReceiver {
public:
    explicit CompletionReceiver(std::shared_ptr<completion_detail::State> state) : state_(std::move(state)) {}
    CompletionReceiver(CompletionReceiver&&) noexcept = default;
    CompletionReceiver& operator=(CompletionReceiver&&) noexcept = default;
    CompletionReceiver(const CompletionReceiver&) = delete;
    CompletionReceiver& operator=(const CompletionReceiver&) = delete;

    // Waits until signalled or the sender is gone; true when signalled.
    bool wait();
    // True once signalled, without waiting.
    [[nodiscard]] bool signalled() const;

private:
    friend void await_dispatch_completion(CompletionReceiver receiver, CompletionHandler handler);
    std::shared_ptr<completion_detail::State> state_;
};

struct CompletionChannel {
    CompletionSender sender;
    CompletionReceiver receiver;
};

[[nodiscard]] CompletionChannel make_completion_channel();

// Hands the command's outcome to `handler` without waiting: no deadline, and
// no thread is held until the worker signals or drops the sending end.
void await_dispatch_completion(CompletionReceiver receiver, CompletionHandler handler);

// Blocks until the worker signalled the command's completion.
[[nodiscard]] std::expected<void, std::string> wait_for_dispatch_completion(CompletionReceiver receiver);

} // namespace korvanel::engine_worker
