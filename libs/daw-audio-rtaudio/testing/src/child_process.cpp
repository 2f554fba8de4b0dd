/*
 * Starts child programs, either to run to their end with both output streams collected or to go on
 * in the background writing into a file. Both ways prepare the redirections as spawn actions and
 * share spawn(), which builds the argument and environment arrays. run_child() reaps its child
 * itself; spawn_into_file() hands the pid over, and the caller must end and reap it.
 */
#include "child_process.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace daw::audio_rtaudio::testing {

namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        // The "=" is part of the match, so an override "PULSE_SERVER=x" replaces an inherited
        // "PULSE_SERVER=y" but leaves a variable named "PULSE" alone.
        for (const std::string& o : overrides) overridden = overridden || o.starts_with(name + "=");
        if (!overridden) merged.push_back(text);
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

// The result points into `strings`, which must outlive it and stay unchanged. The closing null is
// how exec finds the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Spawns with `actions` already holding the redirections.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& environment,
                                        posix_spawn_file_actions_t& actions) {
    std::vector<std::string> argv_strings = arguments;
    std::vector<std::string> env_strings = merged_environment(environment);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so the message is built from `failed` and not
    // from errno. `arguments` must hold at least the program's name.
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (failed != 0) return std::unexpected("cannot start " + arguments[0] + ": " + std::strerror(failed));
    return pid;
}

} // namespace

std::expected<ChildOutput, std::string> run_child(const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both pipes are close-on-exec, but a dup2 copy is not, so the child keeps only descriptors 1
    // and 2 and no stray pipe ends.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    auto pid = spawn(arguments, environment, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    ChildOutput result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Both pipes are drained together, since a child blocked on a full stderr pipe would never
    // finish stdout. The loop ends when each has reached end of file, which can only happen
    // because the parent closed its own write ends.
    while (pid && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, so a finished pipe is set to -1. Any event leads to
            // a read, because a hang-up may arrive without POLLIN and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    if (!pid) return std::unexpected(pid.error());
    ::waitpid(*pid, &result.status, 0);
    // The status is not decoded: on Linux an exit code of 1 arrives here as 256, so callers need
    // WIFEXITED and WEXITSTATUS.
    return result;
}

std::expected<pid_t, std::string> spawn_into_file(const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment,
                                                  const std::filesystem::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto pid = spawn(arguments, environment, actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace daw::audio_rtaudio::testing
