#pragma once
// The connections whose answer is written and whose sending side is shut:
// what the client still sends (the rest of a refused body, say) is read and
// dropped until it closes, `kMaxLingerBytes` have come or its time is up, and
// only then is the connection closed. Closing with unread bytes would make the
// system reset the connection, and the client would lose the answer. At most
// `kMaxLingering` are kept; past that the oldest is closed. Connection threads
// hand theirs over with `adopt`; the accept thread watches them in its poll.
// Internal.

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace korvanel::mcp {

inline constexpr std::size_t kMaxLingerBytes = std::size_t{8} * 1024 * 1024;
inline constexpr std::size_t kMaxLingering = 64;

class LingeringCloses {
public:
    using Clock = std::chrono::steady_clock;

    LingeringCloses();
    ~LingeringCloses(); // closes every connection still kept
    LingeringCloses(const LingeringCloses&) = delete;
    LingeringCloses& operator=(const LingeringCloses&) = delete;

    // Any thread: takes `fd` (a socket whose answer is written) and keeps it
    // until `until` at most; once `close_all` has run it is closed at once.
    void adopt(int fd, Clock::time_point until);

    // The accept thread: adds what it must poll to `fds`; after the poll it
    // hands back their results (in the same order) to drop what came and close
    // what is done. `timeout` answers how long the poll may wait at most.
    void watch(std::vector<pollfd>& fds);
    void serve(std::span<const pollfd> polled);
    [[nodiscard]] std::chrono::milliseconds timeout(std::chrono::milliseconds ceiling) const;
    void close_all();

private:
    struct Kept {
        int fd;
        Clock::time_point until;
        std::size_t dropped = 0;
    };
    // Reads what has come; false when the connection may close now.
    static bool drop_input(Kept& kept);

    const int wake_; // an eventfd; adopt makes it readable
    std::mutex mutex_;
    std::vector<Kept> handed_; // adopted, not yet watched
    bool closed_ = false;
    std::vector<Kept> kept_; // accept thread only, oldest first
};

} // namespace korvanel::mcp
