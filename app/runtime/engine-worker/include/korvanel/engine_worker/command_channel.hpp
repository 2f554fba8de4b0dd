#pragma once
// An unbounded channel with any number of senders and one receiver, whose
// sends never block: a send is one allocation and one atomic exchange (an
// intrusive multi-producer queue), so a sender never waits for another sender
// or for the receiver. Items arrive in the order their sends linked them in.
// A send after the receiver is gone fails and drops the item, and items still
// queued when the receiver goes are dropped with it (a completion queued
// behind a shutdown then answers at once instead of waiting for the last
// sender); the receiver sees `Disconnected` once the queue is empty and every
// sender is gone.
// Senders are copied to any thread; the receiver belongs to one thread.

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace korvanel::engine_worker {

enum class TryReceiveError { Empty, Disconnected };

namespace channel_detail {

template <typename T>
class Queue {
public:
    Queue() : head_(&stub_), tail_(&stub_) {}
    // Frees the consumed tail and every node behind it, values and all.
    ~Queue() {
        Node* node = tail_;
        while (node != nullptr) {
            Node* next = node->next.load(std::memory_order_relaxed);
            if (node != &stub_) delete node;
            node = next;
        }
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    void push(T item) {
        auto* node = new Node(std::move(item));
        Node* previous = head_.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
    }
    // Consumer only. None while empty, and while the newest push has not
    // linked its node yet (it is seen by the next pop).
    std::optional<T> pop() {
        Node* tail = tail_;
        Node* next = tail->next.load(std::memory_order_acquire);
        if (next == nullptr) return std::nullopt;
        std::optional<T> item(std::move(next->value));
        next->value.reset();
        tail_ = next;
        if (tail != &stub_) delete tail;
        return item;
    }

    std::atomic<std::size_t> senders{0};
    std::atomic<bool> receiver_alive{true};
    // Sends between their check of `receiver_alive` and their push.
    std::atomic<std::size_t> sends_in_flight{0};

private:
    struct Node {
        Node() = default;
        explicit Node(T item) : value(std::move(item)) {}
        std::optional<T> value;
        std::atomic<Node*> next{nullptr};
    };
    Node stub_;
    std::atomic<Node*> head_;
    Node* tail_;
};

} // namespace channel_detail

template <typename T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<channel_detail::Queue<T>> queue) : queue_(std::move(queue)) {
        queue_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    ChannelSender(const ChannelSender& other) : ChannelSender(other.queue_) {}
    ChannelSender(ChannelSender&& other) noexcept = default;
    ChannelSender& operator=(const ChannelSender& other) {
        if (this != &other) *this = ChannelSender(other);
        return *this;
    }
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            release();
            queue_ = std::move(other.queue_);
        }
        return *this;
    }
    ~ChannelSender() { release(); }

    // False, with the item dropped, once the receiver is gone.
    bool send(T item) const {
        // Sequentially consistent with the receiver's close: either it sees
        // this send in flight, or this send sees it gone.
        queue_->sends_in_flight.fetch_add(1);
        const bool alive = queue_->receiver_alive.load();
        if (alive) queue_->push(std::move(item));
        queue_->sends_in_flight.fetch_sub(1);
        return alive;
    }

private:
    void release() noexcept {
        if (queue_) queue_->senders.fetch_sub(1, std::memory_order_acq_rel);
        queue_.reset();
    }
    std::shared_ptr<channel_detail::Queue<T>> queue_;
};

template <typename T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<channel_detail::Queue<T>> queue) : queue_(std::move(queue)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    // Drops what is queued, once the sends that saw it alive have linked their items.
    ~ChannelReceiver() {
        if (!queue_) return;
        queue_->receiver_alive.store(false);
        while (queue_->sends_in_flight.load() != 0) std::this_thread::yield();
        while (queue_->pop()) {
        }
    }

    // The oldest item, without waiting.
    std::expected<T, TryReceiveError> try_receive() {
        if (std::optional<T> item = queue_->pop()) return std::move(*item);
        if (queue_->senders.load(std::memory_order_acquire) != 0) return std::unexpected(TryReceiveError::Empty);
        // Every send finished before its sender was released.
        if (std::optional<T> item = queue_->pop()) return std::move(*item);
        return std::unexpected(TryReceiveError::Disconnected);
    }

private:
    std::shared_ptr<channel_detail::Queue<T>> queue_;
};

template <typename T>
struct Channel {
    ChannelSender<T> sender;
    ChannelReceiver<T> receiver;
};

template <typename T>
[[nodiscard]] Channel<T> make_channel() {
    auto queue = std::make_shared<channel_detail::Queue<T>>();
    return Channel<T>{ChannelSender<T>(queue), ChannelReceiver<T>(queue)};
}

} // namespace korvanel::engine_worker
