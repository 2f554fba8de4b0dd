#pragma once
// Starts the real executable with raw argument bytes and a chosen environment,
// optionally writes to its standard input (else /dev/null), reads both output
// streams (up to a marker while it runs, or to their end), and waits for it,
// optionally signalling it first. Test support; one calling thread.

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvanel::bootstrap::testing {

struct Finished {
    int status = 0; // as waitpid reports it
    std::string out;
    std::string err;
    [[nodiscard]] bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

class SpawnedProcess {
public:
    enum class Input : bool { None, Written };

    SpawnedProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   Input input = Input::None) {
        int out[2];
        int err[2];
        int in[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        // A socket rather than a pipe, so a write after the process has gone fails
        // instead of raising SIGPIPE in the test.
        if (input == Input::Written && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (input == Input::Written) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (input == Input::Written) ::close(in[0]);
        in_fd_ = in[1];
        out_fd_ = out[0];
        err_fd_ = err[0];
        fds_[0].fd = out_fd_;
        fds_[1].fd = err_fd_;
    }
    ~SpawnedProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (in_fd_ >= 0) ::close(in_fd_);
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Writes all of `text` to standard input (Input::Written only); false when
    // the process no longer reads it.
    bool write_input(std::string_view text) {
        while (in_fd_ >= 0 && !text.empty()) {
            const auto wrote = ::send(in_fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (wrote <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return in_fd_ >= 0;
    }

    // Whether one of the process's threads carries `os_name` (its first 15 bytes).
    [[nodiscard]] bool has_thread_named(const std::string& os_name) const {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
            std::FILE* comm = std::fopen((task.path() / "comm").c_str(), "r");
            if (comm == nullptr) continue;
            char name[32] = {};
            const bool read = std::fgets(name, sizeof name, comm) != nullptr;
            std::fclose(comm);
            if (read && std::string(name) == os_name.substr(0, 15) + "\n") return true;
        }
        return false;
    }

    // Reads until standard output (or standard error) holds `marker` at or
    // after offset `from`, both streams end or `timeout_ms` pass; answers
    // whether the marker came.
    bool read_until(std::string_view marker, bool on_stderr = false, int timeout_ms = 60000, std::size_t from = 0) {
        const std::string& watched = on_stderr ? seen_.err : seen_.out;
        const auto deadline = ::time(nullptr) + timeout_ms / 1000 + 1;
        while (watched.find(marker, from) == std::string::npos) {
            if (!read_some(200) && ::time(nullptr) > deadline) return false;
            if (open_streams() == 0) return watched.find(marker, from) != std::string::npos;
        }
        return true;
    }
    [[nodiscard]] const std::string& out_so_far() const { return seen_.out; }
    [[nodiscard]] const std::string& err_so_far() const { return seen_.err; }

    // Reads both streams to their end, then reaps the process.
    Finished wait() {
        if (in_fd_ >= 0) ::close(std::exchange(in_fd_, -1));
        while (open_streams() > 0) read_some(-1);
        ::waitpid(pid_, &seen_.status, 0);
        reaped_ = true;
        return seen_;
    }

private:
    [[nodiscard]] int open_streams() const { return (fds_[0].fd >= 0 ? 1 : 0) + (fds_[1].fd >= 0 ? 1 : 0); }

    // One poll; false when nothing came within `timeout_ms`.
    bool read_some(int timeout_ms) {
        if (::poll(fds_, 2, timeout_ms) <= 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
            char buffer[4096];
            const auto got = ::read(fds_[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                fds_[i].fd = -1;
                continue;
            }
            (i == 0 ? seen_.out : seen_.err).append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    Finished seen_;
    pollfd fds_[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
};

} // namespace korvanel::bootstrap::testing
