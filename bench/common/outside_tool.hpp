#pragma once
// Runs the outside tools the benchmarks compare with, on the core this
// program is pinned to: one command with its wall time and its own CPU time,
// and `sox -m` of some files into a 32-bit float WAV file, best of a few runs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The core the program runs on when it is pinned to one, else none.
[[nodiscard]] std::optional<int> pinned_core();

struct ToolTime {
    double wall_s = 0.0;
    double cpu_s = 0.0;
};

// None when the command could not run or failed.
[[nodiscard]] std::optional<ToolTime> timed_run(std::vector<std::string> arguments);

// The fastest of `runs` mixes (its output removed after each), or none.
[[nodiscard]] std::optional<ToolTime> sox_mix(int core, const std::vector<std::filesystem::path>& inputs,
                                              const std::filesystem::path& output, int runs);

} // namespace bench
