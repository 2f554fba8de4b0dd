#include "korvanel/engine_worker/dispatch_completion.hpp"

namespace korvanel::engine_worker {

CompletionSender& CompletionSender::operator=(CompletionSender&& other) noexcept {
    if (this != &other) {
        drop();
        state_ = std::move(other.state_);
    }
    return *this;
}

CompletionSender::~CompletionSender() { drop(); }

void CompletionSender::signal() noexcept {
    if (!state_) return;
    {
        const std::scoped_lock lock(state_->mutex);
        state_->signalled = true;
    }
    state_->changed.notify_all();
}

void CompletionSender::drop() noexcept {
    if (!state_) return;
    {
        const std::scoped_lock lock(state_->mutex);
        state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
}

bool CompletionReceiver::wait() {
    std::unique_lock lock(state_->mutex);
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

std::expected<void, std::string> wait_for_dispatch_completion(CompletionReceiver receiver) {
    if (receiver.wait()) return {};
    return std::unexpected(std::string(kWorkerDisconnected));
}

} // namespace korvanel::engine_worker
