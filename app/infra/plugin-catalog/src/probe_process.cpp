/*
 * Scans one plug-in bundle in a separate process, so that a crash or hang in plug-in code does not
 * take the caller down. spawn_probe_once opens two pipes, starts this program again with the probe
 * switch, drains both pipes while watch_child waits for exit, cancellation or the deadline, and
 * parses stdout only after a zero exit status. scan_bundle_isolated adds one retry. The child must
 * be reaped once: whoever does it disarms the ChildGuard, which otherwise kills and reaps on the
 * way out.
 */
#include "korvanel/plugin_catalog/probe_process.hpp"

#include "korvanel/plugin_catalog/bounded_pipe_reader.hpp"
#include "korvanel/plugin_catalog/probe_output.hpp"

#include "korvanel/cli/plugin_probe.hpp"

#include "daw/core/file_descriptor.hpp"
#include "daw/core/utf8_text.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvanel::plugin_catalog {
namespace {

std::string system_error_text(int error) { return std::system_category().message(error); }

// Follows the kernel's link to the program now running, so the probe is by default the same binary
// as its parent.
std::expected<std::filesystem::path, ProbeFailure> running_executable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(ProbeFailure::executable(error.message()));
    return path;
}

struct ProbePipe {
    daw::core::FileDescriptor read_end; // non-blocking, for a reader
    daw::core::FileDescriptor write_end;
};

// Both ends close on exec: the child gets the write end only as its output.
std::expected<ProbePipe, ProbeFailure> open_probe_pipe(std::string_view not_created) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(ProbeFailure::spawn(std::string(not_created)));
    ProbePipe pipe{daw::core::FileDescriptor(fds[0]), daw::core::FileDescriptor(fds[1])};
    // The current flags are read first so that adding O_NONBLOCK keeps the others. The write end
    // has its own flags and stays blocking, so the child can write normally.
    const int flags = ::fcntl(pipe.read_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(ProbeFailure::pipe(system_error_text(errno)));
    }
    return pipe;
}

// Owns the posix_spawn attributes and file actions. Setup errors are not reported as they happen:
// the first one is kept in error_, and spawn() refuses to start a child if there is one. Copying
// is off because two objects would destroy the same handles.
class SpawnSetup {
public:
    SpawnSetup() {
        error_ = ::posix_spawnattr_init(&attributes_);
        if (error_ == 0) error_ = ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // A group of its own (id = the child's pid), no blocked signal, default
    // handling of the signals the application treats specially; null input,
    // the two pipes as outputs and no other inherited descriptor.
    void prepare(int stdout_fd, int stderr_fd) {
        // A blocked signal mask survives exec, so without this empty one the child would inherit
        // the spawning thread's.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // Ignored signals also stay ignored across exec, so they are put back to default by name.
        for (const int signal_number : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaddset(&defaults, signal_number);
        }
        // posix_spawn disregards the group, mask and default set below unless their flags are set
        // here.
        const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        step(::posix_spawnattr_setflags(&attributes_, flags));
        step(::posix_spawnattr_setpgroup(&attributes_, 0));
        step(::posix_spawnattr_setsigmask(&attributes_, &none));
        step(::posix_spawnattr_setsigdefault(&attributes_, &defaults));
        step(::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
        // The duplicate does not inherit close-on-exec, so the pipe stays open in the child as its
        // stdout while the original descriptor goes away.
        step(::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO));
        step(::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO));
        // File actions run in the order they were added. Closing from descriptor 3 upwards has to
        // come last, or the pipe ends could be gone before they are duplicated.
        step(::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
    }

    std::expected<pid_t, ProbeFailure> spawn(const std::string& executable, const std::string& bundle) {
        if (error_ != 0) return std::unexpected(ProbeFailure::spawn(system_error_text(error_)));
        // argv needs writable character pointers, so the texts are copied into locals that live
        // until posix_spawn returns.
        std::string probe_switch(cli::kProbeSwitch);
        std::string command(cli::kScanBundleCommand);
        std::string program = executable;
        std::string path = bundle;
        char* argv[] = {program.data(), probe_switch.data(), command.data(), path.data(), nullptr};
        pid_t pid = -1;
        // posix_spawn returns its error number directly; errno is not the place to look.
        const int error = ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv, environ);
        if (error != 0) return std::unexpected(ProbeFailure::spawn(system_error_text(error)));
        return pid;
    }

private:
    // Keeps the first error, so a later success or a follow-up error cannot hide the cause.
    void step(int error) {
        if (error_ == 0) error_ = error;
    }

    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    int error_ = 0;
};

// Kills and reaps the child unless the run saw it end.
struct ChildGuard {
    pid_t pid;
    // Must be cleared once the child is reaped, because the pid may then belong to another
    // process.
    bool armed = true;
    ~ChildGuard() {
        if (armed) terminate_and_reap(pid);
    }
};

// How the wait ended. raw_status has meaning only for exited, wait_error only for wait_failed and
// elapsed_ms only for timed_out.
struct ChildEnd {
    enum class Kind { exited, wait_failed, cancelled, timed_out };
    Kind kind;
    int raw_status = 0;
    std::string wait_error;
    std::uint64_t elapsed_ms = 0;
};

// Each round checks exit first, then cancellation, then the deadline, so a child that has already
// finished counts as exited even if cancel is set or time is up. Every return leaves the guard
// disarmed.
ChildEnd watch_child(ChildGuard& child, const std::atomic<bool>* cancel, std::chrono::milliseconds deadline) {
    const auto start = std::chrono::steady_clock::now();
    // Readable once the child has exited, so the wait between two polls ends
    // at its exit; without it (no descriptor left) the wait is a plain sleep.
    // (glibc 2.36's declaration of pidfd_open lacks C linkage in C++.)
    const daw::core::FileDescriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    for (;;) {
        // Zeroed on each round: with WNOHANG a running child leaves si_pid at 0, which is how "not
        // yet" is told from "exited".
        siginfo_t info{};
        // WNOWAIT leaves the exited child unreaped, so its pid, and with it
        // the group id, cannot be reused before the group is killed.
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            // Saved before the cleanup, whose system calls may overwrite errno.
            const int error = errno;
            terminate_and_reap(child.pid);
            child.armed = false;
            return {ChildEnd::Kind::wait_failed, 0, system_error_text(error), 0};
        }
        if (info.si_pid == child.pid) {
            // Processes the plug-in started in the group would keep the pipes open.
            (void)::kill(-child.pid, SIGKILL);
            child.armed = false;
            int status = 0;
            while (::waitpid(child.pid, &status, 0) < 0) {
                if (errno != EINTR) return {ChildEnd::Kind::wait_failed, 0, system_error_text(errno), 0};
            }
            return {ChildEnd::Kind::exited, status, {}, 0};
        }
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            terminate_and_reap(child.pid);
            child.armed = false;
            return {ChildEnd::Kind::cancelled, 0, {}, 0};
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Checked once per round, so the reported time can exceed the deadline by about one poll
        // interval.
        if (elapsed >= deadline) {
            terminate_and_reap(child.pid);
            child.armed = false;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
            return {ChildEnd::Kind::timed_out, 0, {}, static_cast<std::uint64_t>(ms)};
        }
        pollfd exit_event{exited.get(), POLLIN, 0};
        (void)::poll(&exit_event, 1, static_cast<int>(kProbePollInterval.count()));
    }
}

} // namespace

// Decodes the status as waitpid delivers it: on Linux 18944 (74 * 256) reads "exit code 74", and 9
// reads "signal 9".
std::string describe_exit_status(int raw_status) {
    if (WIFEXITED(raw_status)) return "exit code " + std::to_string(WEXITSTATUS(raw_status));
    if (WIFSIGNALED(raw_status)) return "signal " + std::to_string(WTERMSIG(raw_status));
    return "wait status " + std::to_string(raw_status);
}

void terminate_and_reap(pid_t pid) noexcept {
    // 0 and negative ids would name this process's own group or every process.
    if (pid <= 0) return;
    (void)::kill(-pid, SIGKILL);
    (void)::kill(pid, SIGKILL);
    // Blocks until the child is gone. An interrupted wait is repeated; any other error, such as no
    // such child, ends the loop.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

ProbeResult spawn_probe_once(const std::filesystem::path& bundle_path, const std::atomic<bool>* cancel,
                             const ProbeSettings& settings) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        return std::unexpected(ProbeFailure::cancelled({}));
    }
    std::filesystem::path executable = settings.executable;
    // An empty setting means the running program itself.
    if (executable.empty()) {
        auto running = running_executable();
        if (!running) return std::unexpected(std::move(running.error()));
        executable = std::move(*running);
    }
    // The child would see a path cut at the NUL and describe another bundle.
    if (bundle_path.native().find('\0') != std::string::npos) {
        return std::unexpected(ProbeFailure::spawn("bundle path holds a NUL byte"));
    }

    auto out = open_probe_pipe("probe stdout pipe was not created");
    if (!out) return std::unexpected(std::move(out.error()));
    auto err = open_probe_pipe("probe stderr pipe was not created");
    if (!err) return std::unexpected(std::move(err.error()));

    std::expected<pid_t, ProbeFailure> pid;
    {
        SpawnSetup setup;
        setup.prepare(out->write_end.get(), err->write_end.get());
        pid = setup.spawn(executable.native(), bundle_path.native());
    }
    // The parent's copies must be closed, or the readers would never see end of file after the
    // child exits.
    out->write_end.close();
    err->write_end.close();
    if (!pid) return std::unexpected(std::move(pid.error()));

    // Armed before the readers and the callback, so an exception from them still ends the child.
    ChildGuard child{*pid};
    // release() hands the descriptor to the reader. Both pipes are drained while the child runs,
    // since a full pipe would block its writes until the deadline.
    BoundedPipeReader out_reader = BoundedPipeReader::spawn(out->read_end.release());
    BoundedPipeReader err_reader = BoundedPipeReader::spawn(err->read_end.release());
    if (settings.on_spawned) settings.on_spawned(child.pid);

    const ChildEnd end = watch_child(child, cancel, settings.deadline);
    const std::string out_bytes = std::move(out_reader).finish();
    const std::string err_bytes = std::move(err_reader).finish();

    switch (end.kind) {
    case ChildEnd::Kind::wait_failed: return std::unexpected(ProbeFailure::wait(end.wait_error));
    case ChildEnd::Kind::cancelled: return std::unexpected(ProbeFailure::cancelled(daw::core::lossy_utf8(err_bytes)));
    case ChildEnd::Kind::timed_out:
        return std::unexpected(ProbeFailure::timeout(daw::core::lossy_utf8(err_bytes), end.elapsed_ms));
    case ChildEnd::Kind::exited: break;
    }
    // After a non-zero status the stdout bytes are not parsed, even if they hold an envelope.
    if (end.raw_status != 0) {
        return std::unexpected(
            ProbeFailure::process_exit(describe_exit_status(end.raw_status), daw::core::lossy_utf8(err_bytes)));
    }
    return parse_probe_output(out_bytes);
}

// Only an abnormal exit is tried again; timeouts, protocol errors and scan errors stand as they
// are. The second result is final. Each attempt has its own deadline, and on_spawned may run
// twice, with different pids.
ProbeResult scan_bundle_isolated(const std::filesystem::path& bundle_path, const std::atomic<bool>* cancel,
                                 const ProbeSettings& settings) {
    ProbeResult first = spawn_probe_once(bundle_path, cancel, settings);
    const bool retry = !first && first.error().kind() == ProbeFailureKind::ProcessExit &&
                       (cancel == nullptr || !cancel->load(std::memory_order_relaxed));
    if (!retry) return first;
    return spawn_probe_once(bundle_path, cancel, settings);
}

} // namespace korvanel::plugin_catalog
