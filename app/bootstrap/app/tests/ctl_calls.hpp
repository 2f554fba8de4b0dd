#pragma once
// Test support for the real executable: a command called through
// `korvanel-ctl` with its answer parsed (a failed call is a test failure), and
// an environment with one variable set in place of any value it had.

#include "executable_sandbox.hpp"
#include "spawned_process.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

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

} // namespace korvanel::bootstrap::testing
