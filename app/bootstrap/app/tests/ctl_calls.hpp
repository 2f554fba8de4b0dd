#pragma once
// Test support for the real executable: a command called through
// `korvanel-ctl` with its answer parsed (a failed call is a test failure), and
// an environment with one variable set in place of any value it had.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace korvanel::bootstrap::testing {

inline daw::core::json::Value ctl_answer(const Sandbox& sandbox, const std::string& command,
                                         const std::string& payload = "{}") {
    SpawnedProcess ctl({KORVANEL_CTL_EXECUTABLE, "call", command, payload}, sandbox.environment());
    const Finished finished = ctl.wait();
    EXPECT_TRUE(finished.exited_with(0)) << command << ": " << finished.err;
    return daw::core::json::parse(finished.out).value_or(daw::core::json::Value());
}

inline std::vector<std::string> with_variable(std::vector<std::string> environment, const std::string& name,
                                              const std::string& value) {
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    environment.push_back(name + "=" + value);
    return environment;
}

// The variable's value in this process with `option` added.
inline std::string with_option(const char* variable, const std::string& option) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? std::string(value) + ":" + option : option;
}

// The system MIDI library's JACK client keeps one ring buffer when the
// server cannot be reached; that is the library's, not ours. Its frame shows
// only with the slow unwinder.
inline std::vector<std::string> with_jack_midi_leak_suppressed(std::vector<std::string> environment,
                                                               const Sandbox& sandbox) {
    const auto suppressions = sandbox.root / "leaks.supp";
    std::ofstream(suppressions) << "leak:MidiOutJack::connect\n";
    environment = with_variable(std::move(environment), "LSAN_OPTIONS",
                                with_option("LSAN_OPTIONS", "suppressions=" + suppressions.string()));
    return with_variable(std::move(environment), "ASAN_OPTIONS", with_option("ASAN_OPTIONS", "fast_unwind_on_malloc=0"));
}

} // namespace korvanel::bootstrap::testing
