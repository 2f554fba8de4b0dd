#pragma once
// One reader thread per pipe of a probe child. It keeps the newest 262,144
// bytes of the stream, reads the non-blocking pipe 8 KiB at a time and, while
// the pipe is empty, waits at most 2 ms (woken early by data or by a stop).
// Once stopped it drains what is left, at most 256 KiB more, and leaves at the
// first read that would block, at end of file or on an error, so a process
// that still holds the pipe open cannot keep it waiting. The owning thread
// calls `spawn`, `stop_and_join` and `finish`; the kept bytes are shared with
// the reader thread behind their own mutex. A thread that cannot be started
// is a broken invariant: the process stops with "failed to spawn thread".

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace korvanel::plugin_catalog {

class BoundedPipeReader {
public:
    static constexpr std::size_t kTailBytes = 262'144;
    static constexpr std::size_t kChunkBytes = 8192;
    static constexpr std::size_t kDrainBytes = 262'144;
    static constexpr std::chrono::milliseconds kIdleWait{2};

    // Starts reading `pipe_fd`, a non-blocking read end that the reader owns
    // and closes from now on.
    [[nodiscard]] static BoundedPipeReader spawn(int pipe_fd);

    BoundedPipeReader(BoundedPipeReader&& other) noexcept = default;
    BoundedPipeReader& operator=(BoundedPipeReader&&) = delete;
    ~BoundedPipeReader();

    // Sets the stop flag, wakes the reader and joins it; later calls do nothing.
    void stop_and_join();
    // Stops and joins the reader, then hands out the kept bytes, oldest first.
    [[nodiscard]] std::string finish() &&;

    struct Shared;

private:
    explicit BoundedPipeReader(std::unique_ptr<Shared> shared);

    std::unique_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace korvanel::plugin_catalog
