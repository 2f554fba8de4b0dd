#pragma once
// What a shell command prints, for tests that ask independent programs (sox,
// ffprobe) about the files the code under test wrote. One thread.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace daw::testing {

// The command's standard output.
inline std::string command_output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

// How soxi and ffprobe describe an audio file: soxi's channels, rate, frames,
// bits and encoding, one a line, then ffprobe's "codec,rate,channels" line.
inline std::string soxi_and_ffprobe_description(const std::filesystem::path& path) {
    const std::string quoted = "'" + path.string() + "'";
    std::string described;
    for (const char* flag : {"-c", "-r", "-s", "-b", "-e"}) {
        described += command_output(std::string("soxi ") + flag + " " + quoted + " 2>/dev/null");
    }
    return described + command_output("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                                      quoted);
}

} // namespace daw::testing
