#pragma once
// Test support for probe runs: what /proc says about a child and its process
// group, beside the catalogue's fixtures (test bundles, environment variables
// set for one scope). One test thread.

#include "catalog_fixtures.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace korvanel::plugin_catalog::testing {

// The fields of /proc/<pid>/stat after the command name: state first.
inline std::optional<std::vector<std::string>> stat_fields(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(name_end + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Processes of the group that have not ended (zombies have).
inline std::vector<std::string> live_members_of_group(pid_t group) {
    std::vector<std::string> members;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto fields = stat_fields(pid);
        // state, ppid, pgrp
        if (fields && fields->size() > 2 && (*fields)[2] == std::to_string(group) && (*fields)[0] != "Z") {
            members.push_back(pid);
        }
    }
    return members;
}

// Waits until the group has no live member, since a killed process may take
// a moment to end; the members still alive after `limit`.
inline std::vector<std::string> group_survivors(pid_t group, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto members = live_members_of_group(group);
        if (members.empty() || std::chrono::steady_clock::now() > deadline) return members;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the process's main thread sleeps in nanosleep, as BlockInit does
// in its initialize call once its log line is written.
inline bool sleeps_in_nanosleep(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    file >> number;
    return number == "230" || number == "35"; // clock_nanosleep, nanosleep on x86-64
}

inline bool wait_until_sleeping(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!sleeps_in_nanosleep(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace korvanel::plugin_catalog::testing
