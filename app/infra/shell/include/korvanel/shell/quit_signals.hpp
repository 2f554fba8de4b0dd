#pragma once
// Turns SIGINT and SIGTERM into a request to quit: the handler only writes the
// signal number into a pipe (close-on-exec), and the thread "korvanel-signals"
// calls `on_quit` once for the first of them. A second SIGINT ends the process
// at once with the default action, even while the exit is stuck. At most one
// watcher exists at a time; the previous handlers come back when it is
// destroyed. Installed and destroyed on the main thread.

#include <functional>
#include <thread>

namespace korvanel::shell {

class QuitSignalWatcher {
public:
    explicit QuitSignalWatcher(std::function<void()> on_quit);
    ~QuitSignalWatcher();
    QuitSignalWatcher(const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;

private:
    void watch();

    std::function<void()> on_quit_;
    int read_fd_ = -1;
    std::thread thread_;
};

// Writing to a closed pipe or socket must answer an error, never end the
// process: ignores SIGPIPE for the whole process. Children started later get
// the default action back only if their spawner resets it.
void ignore_broken_pipe_signal();

} // namespace korvanel::shell
