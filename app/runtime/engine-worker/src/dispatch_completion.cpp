/*
 * A one-shot completion channel whose two ends share a mutex-guarded state. The sender either
 * signals or goes away, and the receiver learns which, by blocking or through a handler. Taking
 * the handler out of the state under the lock ensures that it runs at most once.
 */
#include "korvanel/engine_worker/dispatch_completion.hpp"

#include <utility>

namespace korvanel::engine_worker {

namespace {

std::expected<void, std::string> outcome(bool signalled) {
    if (signalled) return {};
    return std::unexpected(std::string(kWorkerDisconnected));
}

} // namespace

CompletionSender& CompletionSender::operator=(CompletionSender&& other) noexcept {
    if (this != &other) {
        // The channel held until now ends first, so its waiter is told of a disconnect unless it
        // was signalled.
        drop();
        state_ = std::move(other.state_);
    }
    return *this;
}

CompletionSender::~CompletionSender() { drop(); }

void CompletionSender::signal() noexcept {
    if (!state_) return;
    CompletionHandler handler;
    {
        const std::scoped_lock lock(state_->mutex);
        if (state_->signalled) return;
        state_->signalled = true;
        handler = std::exchange(state_->handler, nullptr);
    }
    state_->changed.notify_all();
    // Runs after the lock is released, so the handler may use the channel without deadlocking.
    if (handler) handler(outcome(true));
}

void CompletionSender::drop() noexcept {
    if (!state_) return;
    CompletionHandler handler;
    {
        const std::scoped_lock lock(state_->mutex);
        state_->sender_gone = true;
        handler = std::exchange(state_->handler, nullptr);
    }
    state_->changed.notify_all();
    state_.reset();
    // A handler still held means the signal never came.
    if (handler) handler(outcome(false));
}

bool CompletionReceiver::wait() {
    std::unique_lock lock(state_->mutex);
    // Either flag ends the wait; without sender_gone, a dropped sender would block the receiver
    // forever.
    state_->changed.wait(lock, [&] { return state_->signalled || state_->sender_gone; });
    return state_->signalled;
}

bool CompletionReceiver::signalled() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->signalled;
}

CompletionChannel make_completion_channel() {
    auto state = std::make_shared<completion_detail::State>();
    return CompletionChannel{CompletionSender(state), CompletionReceiver(state)};
}

void await_dispatch_completion(CompletionReceiver receiver, CompletionHandler handler) {
    bool signalled = false;
    {
        const std::scoped_lock lock(receiver.state_->mutex);
        // Checking and storing under one lock leaves no gap in which a signal could be missed. If
        // the outcome is already known, the handler runs at once on the calling thread.
        if (!receiver.state_->signalled && !receiver.state_->sender_gone) {
            receiver.state_->handler = std::move(handler);
            return;
        }
        signalled = receiver.state_->signalled;
    }
    handler(outcome(signalled));
}

std::expected<void, std::string> wait_for_dispatch_completion(CompletionReceiver receiver) {
    return outcome(receiver.wait());
}

} // namespace korvanel::engine_worker
