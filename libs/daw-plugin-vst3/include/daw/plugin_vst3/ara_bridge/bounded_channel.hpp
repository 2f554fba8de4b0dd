#pragma once
// A bounded first-in-first-out channel between threads that are not real-time:
// any number of senders (copies share it) and one receiver. `try_send` never
// blocks; it hands the value back when the channel is full or closed. The
// receiver waits a bounded time. The channel closes when `close` is called,
// when the last sender goes or when the receiver goes; values sent before a
// close are still received, in order, before the receiver is told it closed.
// A reply is a channel of capacity 1 whose receiver learns that its sender
// went without sending. Any thread; sends and receives take a short lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace daw::plugin_vst3 {

namespace detail {

template <class T>
struct ChannelCore {
    explicit ChannelCore(std::size_t capacity) : capacity(capacity) {}

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> values;
    std::size_t capacity;
    std::size_t senders = 1;
    bool closed = false;

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        arrived.notify_all();
    }
};

} // namespace detail

// Why a value was handed back by `try_send`.
enum class ChannelSendFailure { Full, Closed };

template <class T>
struct RefusedSend {
    ChannelSendFailure failure;
    T value;
};

// What a receive gave: a value, no value within the wait, or a closed and empty channel.
struct ChannelTimedOut {};
struct ChannelClosed {};
template <class T>
using ChannelReceived = std::variant<T, ChannelTimedOut, ChannelClosed>;

template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) noexcept : core_(std::move(core)) {}
    ChannelSender(const ChannelSender& other) : core_(other.core_) {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    ChannelSender(ChannelSender&& other) noexcept : core_(std::move(other.core_)) {}
    ChannelSender& operator=(const ChannelSender&) = delete;
    ChannelSender& operator=(ChannelSender&&) = delete;
    ~ChannelSender() {
        if (!core_) return;
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
            if (last) core_->closed = true;
        }
        if (last) core_->arrived.notify_all();
    }

    // Queues `value`, or hands it back: the channel holds its capacity, or is closed.
    std::optional<RefusedSend<T>> try_send(T value) {
        {
            std::lock_guard lock(core_->mutex);
            if (core_->closed) return RefusedSend<T>{ChannelSendFailure::Closed, std::move(value)};
            if (core_->values.size() >= core_->capacity) {
                return RefusedSend<T>{ChannelSendFailure::Full, std::move(value)};
            }
            core_->values.push_back(std::move(value));
        }
        core_->arrived.notify_one();
        return std::nullopt;
    }

    // Nothing more can be sent; what was sent is still received.
    void close() { core_->close(); }

private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) noexcept : core_(std::move(core)) {}
    ChannelReceiver(ChannelReceiver&& other) noexcept : core_(std::move(other.core_)) {}
    ChannelReceiver& operator=(ChannelReceiver&&) = delete;
    ~ChannelReceiver() {
        if (!core_) return;
        std::deque<T> unreceived;
        {
            std::lock_guard lock(core_->mutex);
            core_->closed = true;
            unreceived.swap(core_->values);
        }
        // Dropped outside the lock: a value may hold the sender of a reply.
    }

    // The oldest value, waiting at most `wait` for one.
    ChannelReceived<T> receive_for(std::chrono::nanoseconds wait) {
        std::unique_lock lock(core_->mutex);
        core_->arrived.wait_for(lock, wait, [&] { return !core_->values.empty() || core_->closed; });
        if (!core_->values.empty()) {
            ChannelReceived<T> received(std::in_place_index<0>, std::move(core_->values.front()));
            core_->values.pop_front();
            return received;
        }
        if (core_->closed) return ChannelClosed{};
        return ChannelTimedOut{};
    }

private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity) {
    auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
    return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

} // namespace daw::plugin_vst3
