#pragma once
// Starts the real executable with raw argument bytes and a chosen environment,
// reads both output streams (up to a marker while it runs, or to their end),
// and waits for it, optionally signalling it first. Test support; one calling
// thread.

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
    SpawnedProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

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

    // Reads until standard output (or standard error) holds `marker`, both
    // streams end or `timeout_ms` pass; answers whether the marker came.
    bool read_until(std::string_view marker, bool on_stderr = false, int timeout_ms = 60000) {
        const std::string& watched = on_stderr ? seen_.err : seen_.out;
        const auto deadline = ::time(nullptr) + timeout_ms / 1000 + 1;
        while (watched.find(marker) == std::string::npos) {
            if (!read_some(200) && ::time(nullptr) > deadline) return false;
            if (open_streams() == 0) return watched.find(marker) != std::string::npos;
        }
        return true;
    }
    [[nodiscard]] const std::string& out_so_far() const { return seen_.out; }
    [[nodiscard]] const std::string& err_so_far() const { return seen_.err; }

    // Reads both streams to their end, then reaps the process.
    Finished wait() {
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
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
};

} // namespace korvanel::bootstrap::testing
