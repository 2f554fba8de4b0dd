#pragma once
// The completion channel of one transport command: capacity 1, carrying no
// value. The engine worker signals it once, without ever waiting; the caller
// blocks on the receiving end with `wait_for_dispatch_completion`, which fails
// with "engine worker disconnected before command completion" when the
// sending end was dropped unsignalled (the worker ended, or the command was
// queued behind a shutdown). Sender on the worker, receiver on any one thread.

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvanel::engine_worker {

inline constexpr std::string_view kWorkerDisconnected = "engine worker disconnected before command completion";

namespace completion_detail {
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
    bool sender_gone = false;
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

    // The one signal; a second one, or one after the receiver is gone, is ignored.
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
    std::shared_ptr<completion_detail::State> state_;
};

struct CompletionChannel {
    CompletionSender sender;
    CompletionReceiver receiver;
};

[[nodiscard]] CompletionChannel make_completion_channel();

// Blocks until the worker signalled the command's completion.
[[nodiscard]] std::expected<void, std::string> wait_for_dispatch_completion(CompletionReceiver receiver);

} // namespace korvanel::engine_worker
