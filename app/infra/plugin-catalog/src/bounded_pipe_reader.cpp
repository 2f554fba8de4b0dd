/*
 * Drains a pipe on a thread of its own and keeps the newest bytes in a ByteTail. The thread and
 * the owning object meet in one heap-allocated state: the stop flag, the wake-up descriptor and
 * the tail under its mutex. The thread ends at end of file, on a read error, or after a stop once
 * the pipe is empty or the drain limit is reached. Stopping joins it before the state is released.
 */
#include "korvanel/plugin_catalog/bounded_pipe_reader.hpp"

#include "byte_tail.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/file_descriptor.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>

namespace korvanel::plugin_catalog {

struct BoundedPipeReader::Shared {
    daw::core::FileDescriptor pipe;
    // Written by `stop_and_join` to end a wait at once; without it (no
    // descriptor left) a stopped reader notices within one idle wait.
    daw::core::FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    ByteTail tail{kTailBytes, kChunkBytes};
};

namespace {

void wait_for_data(const BoundedPipeReader::Shared& shared) {
    // A negative descriptor is skipped by poll, so a missing wake-up only
    // lengthens the wait to its limit.
    pollfd fds[2] = {{shared.pipe.get(), POLLIN, 0}, {shared.wake.get(), POLLIN, 0}};
    (void)::poll(fds, 2, static_cast<int>(BoundedPipeReader::kIdleWait.count()));
}

void read_until_done(BoundedPipeReader::Shared& shared) {
    std::array<char, BoundedPipeReader::kChunkBytes> chunk;
    std::size_t drained = 0;
    for (;;) {
        // Sampled before the read, so only bytes from reads begun after the stop count towards the
        // drain limit. What the child left in the pipe is still collected.
        const bool stopping = shared.stop.load(std::memory_order_acquire);
        const ssize_t got = ::read(shared.pipe.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stopping || shared.stop.load(std::memory_order_acquire)) return;
            wait_for_data(shared);
            continue;
        }
        // 0 means that no writer holds the pipe open any more; a negative count here is an error
        // that retrying would not cure.
        if (got <= 0) return;
        const auto count = static_cast<std::size_t>(got);
        {
            const std::lock_guard lock(shared.mutex);
            shared.tail.append(std::string_view(chunk.data(), count));
        }
        // Without this limit a process that keeps writing could hold up the join for ever.
        if (stopping) {
            drained += count;
            if (drained >= BoundedPipeReader::kDrainBytes) return;
        }
    }
}

} // namespace

// The thread gets the address of the heap state, not of this object, so it stays valid when the
// unique_ptr changes hands.
BoundedPipeReader::BoundedPipeReader(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {
    try {
        thread_ = std::thread([state = shared_.get()] { read_until_done(*state); });
    } catch (const std::system_error&) {
        daw::core::fatal_invariant("failed to spawn thread");
    }
}

BoundedPipeReader BoundedPipeReader::spawn(int pipe_fd) {
    daw::core::FileDescriptor pipe(pipe_fd);
    auto shared = std::make_unique<Shared>();
    shared->pipe = std::move(pipe);
    return BoundedPipeReader(std::move(shared));
}

BoundedPipeReader::~BoundedPipeReader() { stop_and_join(); }

// The flag is set before the wake-up, so a reader roused from poll finds it. A second call, as
// from the destructor after finish, finds nothing left to join.
void BoundedPipeReader::stop_and_join() {
    if (!shared_) return;
    shared_->stop.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        if (shared_->wake.valid()) {
            const std::uint64_t one = 1;
            (void)::write(shared_->wake.get(), &one, sizeof one);
        }
        thread_.join();
    }
}

std::string BoundedPipeReader::finish() && {
    stop_and_join();
    const std::lock_guard lock(shared_->mutex);
    return shared_->tail.take();
}

} // namespace korvanel::plugin_catalog
