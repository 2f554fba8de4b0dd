#pragma once
// Test support: the frame count an independent reader, sox, gives an audio
// file ("sox --i -s"), so that tests of files the system writes or repairs do
// not take its own reader's word. Any thread; runs the sox command.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace daw::testing {

// -1 when sox gives no count (it is missing or cannot read the file).
inline long long sox_frame_count(const std::filesystem::path& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> sox(::popen(("sox --i -s '" + path.string() + "' 2>/dev/null").c_str(), "r"),
                                              ::pclose);
    char line[64] = {};
    if (sox == nullptr || std::fgets(line, sizeof line, sox.get()) == nullptr) return -1;
    return std::stoll(line);
}

} // namespace daw::testing
