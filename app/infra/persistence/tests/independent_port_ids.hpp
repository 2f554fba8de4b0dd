#pragma once
// The hand-written legacy documents of the test tree, and the port ids of a
// document computed by a separate Python script (hashlib and json), so that
// digests are never checked against the code that made them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvanel::persistence::testing {

inline std::string fixture_path(std::string_view name) {
    return std::string(KORVANEL_PERSISTENCE_FIXTURES) + "/" + std::string(name);
}

inline std::string fixture_bytes(std::string_view name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One answer per request line (see legacy_port_ids.py for the requests).
inline std::vector<std::string> independent_port_ids(std::string_view fixture, const std::vector<std::string>& requests) {
    const auto request_file = std::filesystem::temp_directory_path() /
                              ("korvanel-port-id-requests-" + std::to_string(::getpid()));
    {
        std::ofstream out(request_file);
        for (const std::string& request : requests) out << request << '\n';
    }
    const std::string command = "/usr/bin/python3 " + fixture_path("legacy_port_ids.py") + " " +
                                fixture_path(fixture) + " < " + request_file.string();
    std::vector<std::string> answers;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> line{};
        while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
            std::string answer(line.data());
            if (!answer.empty() && answer.back() == '\n') answer.pop_back();
            answers.push_back(std::move(answer));
        }
        EXPECT_EQ(::pclose(pipe), 0) << command;
    }
    std::filesystem::remove(request_file);
    EXPECT_EQ(answers.size(), requests.size()) << command;
    answers.resize(requests.size());
    return answers;
}

// SHA-256 of `bytes` in lower-case hex, from /usr/bin/sha256sum.
inline std::string independent_sha256(std::string_view bytes) {
    const auto file = std::filesystem::temp_directory_path() / ("korvanel-sha-input-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string command = "/usr/bin/sha256sum " + file.string();
    std::string digest;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 128> line{};
        if (std::fgets(line.data(), line.size(), pipe) != nullptr) digest.assign(line.data(), 64);
        EXPECT_EQ(::pclose(pipe), 0);
    }
    std::filesystem::remove(file);
    return digest;
}

} // namespace korvanel::persistence::testing
