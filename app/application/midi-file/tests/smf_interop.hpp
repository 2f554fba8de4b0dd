/*
 * Lets tests check MIDI files against an outside reader. A test takes a path from scratch_file and
 * moves bytes with write_file and read_file; mido_read hands the path to run_interop and parses
 * the printed text as JSON. Script and parse failures are recorded without ending the test, so
 * callers still get a value.
 */
#pragma once
// Runs the independent Standard MIDI File script (mido under /usr/bin/python3)
// and gives files a place under the test temporary directory.

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvanel::midi_file::testing {

inline std::filesystem::path scratch_file(const std::string& name) {
    // The process id keeps test processes running at once apart: in process 812, "a.mid" becomes
    // "812-a.mid". Within one process the same name gives the same path.
    std::string unique = std::to_string(::getpid());
    unique += '-';
    unique += name;
    return std::filesystem::path(::testing::TempDir()) / unique;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The script's standard output; fails the test when it exits with an error.
inline std::string run_interop(const std::string& mode, const std::filesystem::path& path) {
    std::string command = "/usr/bin/python3 '";
    command += KORVANEL_SMF_INTEROP_SCRIPT;
    command += "' ";
    command += mode;
    command += " '";
    command += path.string();
    command += "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    // Output is drained before closing, so the script can finish writing. The wait status is zero
    // only for a normal exit with code 0.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return output;
}

inline daw::core::json::Value mido_read(const std::filesystem::path& path) {
    auto parsed = daw::core::json::parse(run_interop("read", path));
    EXPECT_TRUE(parsed.has_value());
    // The expectation above does not return, so a failed parse must not be dereferenced here.
    return parsed ? *parsed : daw::core::json::Value();
}

} // namespace korvanel::midi_file::testing
