#pragma once
// Internal to the PulseAudio test support: starting the server's own clients
// (pactl, parec) by name from PATH with this process's environment plus the
// given "NAME=value" entries, which win over inherited ones.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace daw::audio_rtaudio::testing {

struct ChildOutput {
    int status = 0; // as waitpid reports it
    std::string out;
    std::string err;
};

// Runs the program to its end, reading both of its streams.
[[nodiscard]] std::expected<ChildOutput, std::string> run_child(const std::vector<std::string>& arguments,
                                                                const std::vector<std::string>& environment);

// Starts the program with its standard output written to `file` (created or
// truncated) and its standard error discarded; its pid.
[[nodiscard]] std::expected<pid_t, std::string> spawn_into_file(const std::vector<std::string>& arguments,
                                                                const std::vector<std::string>& environment,
                                                                const std::filesystem::path& file);

} // namespace daw::audio_rtaudio::testing
