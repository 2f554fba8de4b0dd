/*
 * Launches external commands and measures them, so their cost can stand beside a benchmark's own
 * figures. A mix is assembled as an argument list, run repeatedly through the timing function and
 * reduced to its fastest run. Failure at any stage comes back as an empty optional rather than a
 * partial result.
 */
#include "outside_tool.hpp"

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>

extern char** environ;

namespace bench {

std::optional<int> pinned_core() {
    cpu_set_t set;
    // An affinity mask with several cores counts as not pinned, as does a failed query.
    if (::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1) return std::nullopt;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) return cpu;
    }
    return std::nullopt;
}

std::optional<ToolTime> timed_run(std::vector<std::string> arguments) {
    // These pointers refer into `arguments`, which is this function's own copy and outlives the
    // spawn; the list must end in null.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and returns its resource usage in one call. A signal or a nonzero exit
    // code counts as failure.
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // User plus system time, with microseconds scaled to seconds.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return ToolTime{wall, cpu};
}

std::optional<ToolTime> sox_mix(int core, const std::vector<std::filesystem::path>& inputs,
                                const std::filesystem::path& output, int runs) {
    // taskset sets the affinity and then becomes sox, so the measured child is sox itself.
    std::vector<std::string> command = {"taskset", "-c", std::to_string(core), "sox", "-V1", "-m"};
    for (const std::filesystem::path& path : inputs) command.push_back(path.string());
    for (const char* option : {"-e", "floating-point", "-b", "32"}) command.emplace_back(option);
    command.push_back(output.string());
    std::optional<ToolTime> best;
    for (int run = 0; run < runs; ++run) {
        const auto timed = timed_run(command);
        std::error_code ignored;
        // Removed before the result is checked, so a failed run leaves no partial output either.
        std::filesystem::remove(output, ignored);
        if (!timed) return std::nullopt;
        if (!best || timed->wall_s < best->wall_s) best = timed;
    }
    return best;
}

} // namespace bench
