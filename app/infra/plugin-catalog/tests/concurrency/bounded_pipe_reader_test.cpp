// Pipe readers against writers on other threads, and probe runs on several
// threads at once (children started through the default path, this program).

#include "korvanel/plugin_catalog/bounded_pipe_reader.hpp"
#include "korvanel/plugin_catalog/probe_process.hpp"

#include "probe_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace korvanel::plugin_catalog {
namespace {

// A stream whose every byte tells its position, so a lost, doubled or
// reordered chunk shows.
char pattern_byte(std::size_t position) { return static_cast<char>('!' + position * 7 % 89); }

// Gives the stream's bytes from position `from` on. The pattern runs through 89 different
// printable characters before it repeats, so a shift by anything but a multiple of 89 changes each
// byte.
std::string pattern(std::size_t from, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = pattern_byte(from + i);
    return bytes;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    explicit Pipe(bool nonblocking_writer = false) {
        int fds[2];
        // O_CLOEXEC keeps both ends out of programs started by exec; an inherited write end would
        // hold back the end of file. If the call fails, both ends stay -1.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read_end = fds[0];
        write_end = fds[1];
        ::fcntl(read_end, F_SETFL, ::fcntl(read_end, F_GETFL) | O_NONBLOCK);
        // A full pipe then makes write fail at once instead of blocking, so a writer thread can
        // still notice that it should stop.
        if (nonblocking_writer) ::fcntl(write_end, F_SETFL, ::fcntl(write_end, F_GETFL) | O_NONBLOCK);
    }
    void close_writer() {
        if (write_end >= 0) ::close(write_end);
        // Lets the destructor run after a test has closed the end itself, without closing the
        // number again.
        write_end = -1;
    }
    ~Pipe() { close_writer(); } // the reader owns and closes the read end
};

// Goes on after short writes and EINTR. Any other error ends it silently, and the test's
// comparison of the kept bytes then shows the loss.
void write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t got = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            return;
        }
    }
}

TEST(BoundedPipeReader, KeepsExactlyTheNewestBytesOfALongStream) {
    const std::size_t total = 3 * 1024 * 1024 + 12'345;
    const std::string stream = pattern(0, total);
    Pipe pipe;
    // The reader has to run before the writer is joined: the stream is far larger than the pipe,
    // so write_all would otherwise block for good.
    BoundedPipeReader reader = BoundedPipeReader::spawn(pipe.read_end);
    std::thread writer([&] {
        // Chunks of uneven sizes, some larger than the pipe holds.
        const std::size_t sizes[] = {1, 8191, 8192, 8193, 70'000, 333, 65'536};
        std::size_t done = 0;
        for (std::size_t i = 0; done < total; ++i) {
            const std::size_t count = std::min(sizes[i % std::size(sizes)], total - done);
            write_all(pipe.write_end, stream.substr(done, count));
            done += count;
        }
        // Gives the reader its end of file once the last chunk is written.
        pipe.close_writer();
    });
    // Joined before finish, because a stop drains only a limited amount; by now each byte has been
    // read or waits in the pipe.
    writer.join();
    const std::string kept = std::move(reader).finish();
    EXPECT_EQ(kept.size(), BoundedPipeReader::kTailBytes);
    // Compared inside EXPECT_TRUE so that a failure does not print the whole tail twice.
    EXPECT_TRUE(kept == stream.substr(total - BoundedPipeReader::kTailBytes)) << "the kept tail differs";
}

TEST(BoundedPipeReader, AStopDrainsWhatIsWaitingThoughAWriterStillHoldsThePipe) {
    Pipe pipe;
    const std::string waiting = pattern(0, 40'000);
    // 40,000 bytes fit into a Linux pipe of the default 64 KiB, so this returns although nobody
    // reads yet.
    write_all(pipe.write_end, waiting);
    BoundedPipeReader reader = BoundedPipeReader::spawn(pipe.read_end);
    // The write end stays open, as when a process the plug-in started holds it.
    EXPECT_EQ(std::move(reader).finish(), waiting);
}

TEST(BoundedPipeReader, AStopDrainsAtMost256KiBOfAnEndlessStream) {
    Pipe pipe(/*nonblocking_writer=*/true);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const std::string chunk = pattern(0, 4096);
        while (writing.load()) {
            if (::write(pipe.write_end, chunk.data(), chunk.size()) < 0) {
                // Waits at most 1 ms for room, so the loop neither spins on a full pipe nor misses
                // the flag for long.
                pollfd fd{pipe.write_end, POLLOUT, 0};
                (void)::poll(&fd, 1, 1);
            }
        }
    });
    BoundedPipeReader reader = BoundedPipeReader::spawn(pipe.read_end);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string kept = std::move(reader).finish(); // returns although the writer never pauses
    writing.store(false);
    writer.join();
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LE(kept.size(), BoundedPipeReader::kTailBytes);
}

TEST(ScanBundleIsolated, RunsOnSeveralThreadsAtOnce) {
    const std::string bundles[] = {"Gain", "Flood", "Gain", "Flood"};
    // Sized before the threads start: each thread appends only to its own string, so no lock is
    // needed and no element moves.
    std::vector<std::string> results(std::size(bundles));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(bundles); ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2; ++round) {
                const ProbeResult result = scan_bundle_isolated(testing::test_bundle(bundles[i]));
                // Errors land in the same string as names, so a failed run shows its message in
                // the final comparison. Two rounds give each name twice.
                results[i] += result ? (*result)[0].name + ";" : result.error().display() + ";";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(results, (std::vector<std::string>{"DTP Gain;DTP Gain;", "DTP Plain;DTP Plain;", "DTP Gain;DTP Gain;",
                                                 "DTP Plain;DTP Plain;"}));
}

} // namespace
} // namespace korvanel::plugin_catalog
