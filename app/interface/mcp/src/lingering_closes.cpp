/*
 * Adopted sockets pass through two lists: connection threads put them in `handed_` under the mutex
 * and signal the eventfd, and the accept thread moves them to `kept_`, which it reads and changes
 * without the lock. One pass is `watch`, a poll bounded by `timeout`, then `serve`, which matches
 * results to connections by position alone.
 */
#include "lingering_closes.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace korvanel::mcp {

LingeringCloses::LingeringCloses() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LingeringCloses::~LingeringCloses() {
    close_all();
    if (wake_ >= 0) ::close(wake_);
}

void LingeringCloses::adopt(int fd, Clock::time_point until) {
    {
        const std::scoped_lock lock(mutex_);
        // Without a wake-up nobody would watch it: closed as it is.
        if (!closed_ && wake_ >= 0) {
            handed_.push_back({fd, until});
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            return;
        }
    }
    ::close(fd);
}

void LingeringCloses::watch(std::vector<pollfd>& fds) {
    {
        const std::scoped_lock lock(mutex_);
        kept_.insert(kept_.end(), handed_.begin(), handed_.end());
        handed_.clear();
    }
    // New ones join at the back, so with 64 kept and 3 handed over the first 3 are closed.
    if (kept_.size() > kMaxLingering) {
        const auto excess = static_cast<std::ptrdiff_t>(kept_.size() - kMaxLingering);
        for (auto it = kept_.begin(); it != kept_.begin() + excess; ++it) ::close(it->fd);
        kept_.erase(kept_.begin(), kept_.begin() + excess);
    }
    fds.push_back({wake_, POLLIN, 0});
    for (const Kept& kept : kept_) fds.push_back({kept.fd, POLLIN, 0});
}

bool LingeringCloses::drop_input(Kept& kept) {
    std::array<char, 16384> scratch{};
    while (kept.dropped < kMaxLingerBytes) {
        // MSG_DONTWAIT keeps a quiet client from blocking the accept thread and with it the other
        // connections.
        const ssize_t got = ::recv(kept.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (got > 0) {
            kept.dropped += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Nothing more for now: wait for the next poll; else the client closed or failed.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return false;
}

void LingeringCloses::serve(std::span<const pollfd> polled) {
    if (polled.empty()) return;
    if (polled.front().revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
    }
    // `polled` holds the wake-up and then the connections watched, in order;
    // any adopted since are watched on the next pass.
    const auto now = Clock::now();
    // Entry 0 is the wake-up, so 3 polled entries mean 2 watched connections, and `kept_[i]`
    // belongs to `polled[i + 1]`.
    const std::size_t watched = std::min(polled.size() - 1, kept_.size());
    std::vector<Kept> still;
    still.reserve(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        Kept& kept = kept_[i];
        const bool ready = i < watched && polled[i + 1].revents != 0;
        if ((ready && !drop_input(kept)) || now >= kept.until) {
            ::close(kept.fd);
        } else {
            still.push_back(kept);
        }
    }
    kept_ = std::move(still);
}

std::chrono::milliseconds LingeringCloses::timeout(std::chrono::milliseconds ceiling) const {
    const auto now = Clock::now();
    auto wait = ceiling;
    for (const Kept& kept : kept_) {
        // Rounded up: 0.4 ms left gives 1 ms, where 0 would make the poll spin until the deadline.
        // A deadline already past gives 0, since poll takes a negative time-out as no limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(kept.until - now);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    return wait;
}

void LingeringCloses::close_all() {
    std::vector<Kept> handed;
    {
        const std::scoped_lock lock(mutex_);
        // Set in the same locked step as the swap: a racing `adopt` either lands in `handed_`
        // before it or sees the flag and closes its socket itself.
        closed_ = true;
        handed.swap(handed_);
    }
    for (const Kept& kept : handed) ::close(kept.fd);
    for (const Kept& kept : kept_) ::close(kept.fd);
    kept_.clear();
}

} // namespace korvanel::mcp
