/*
 * Turns SIGINT and SIGTERM into one call of the quit callback on an ordinary thread. The signal
 * handler just writes a byte to a pipe, and the watcher thread reads it and calls back, so the
 * callback is not bound by the limits on code inside a handler. The destructor puts the old
 * handlers back before it sends the stop byte, joins the thread and closes the pipe.
 */
#include "korvanel/shell/quit_signals.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/thread_name.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace korvanel::shell {

namespace {

// Signal numbers start at 1, so zero cannot be mistaken for a forwarded signal.
constexpr unsigned char kStopByte = 0;

// The value -1 means that no watcher is installed; the exchange in the constructor uses it to
// refuse a second one.
std::atomic<int> g_write_fd{-1};
std::atomic<int> g_interrupts{0};
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

extern "C" void on_quit_signal(int signal_number) {
    // The write below may change errno, which the interrupted code could be about to read.
    const int saved_errno = errno;
    // The counter returns its previous value: the first SIGINT sees 0 and goes on to the pipe, the
    // second sees 1 and enters the branch.
    if (signal_number == SIGINT && g_interrupts.fetch_add(1) >= 1) {
        // The second interrupt: the user wants out now, whatever the exit is doing.
        std::signal(SIGINT, SIG_DFL);
        // SIGINT is blocked while its own handler runs, so this one stays pending and takes the
        // default action once the handler returns.
        std::raise(SIGINT);
    }
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

} // namespace

QuitSignalWatcher::QuitSignalWatcher(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) daw::core::fatal_invariant("create the quit signal pipe failed");
    read_fd_ = fds[0];
    int expected = -1;
    if (!g_write_fd.compare_exchange_strong(expected, fds[1])) {
        daw::core::fatal_invariant("a quit signal watcher is already installed");
    }
    g_interrupts.store(0);
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR in unrelated code.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previous_int);
    ::sigaction(SIGTERM, &action, &g_previous_term);
    thread_ = std::thread([this] { watch(); });
}

QuitSignalWatcher::~QuitSignalWatcher() {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    const int write_fd = g_write_fd.exchange(-1);
    [[maybe_unused]] const auto written = ::write(write_fd, &kStopByte, 1);
    thread_.join();
    ::close(write_fd);
    ::close(read_fd_);
}

void QuitSignalWatcher::watch() {
    daw::core::set_current_thread_role("korvanel-signals");
    bool quit_requested = false;
    for (;;) {
        unsigned char byte = 0;
        const auto got = ::read(read_fd_, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == kStopByte) return;
        // Later signals are still read but no longer call back; the loop goes on until the stop
        // byte arrives.
        if (!quit_requested) {
            quit_requested = true;
            on_quit_();
        }
    }
}

// Writing to a pipe or socket whose reader is gone then fails with EPIPE instead of ending the
// process.
void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace korvanel::shell
