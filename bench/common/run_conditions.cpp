/*
 * Reads load and memory figures from Linux's /proc text files, opening them afresh on each call so
 * the values are current.
 */
#include "run_conditions.hpp"

#include <fstream>
#include <sstream>

namespace bench {
namespace {

// A "Vm…:  1234 kB" line of /proc/self/status, in bytes.
std::uint64_t status_kilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The key must start the line and include its colon, as the number is parsed right after
        // it.
        if (line.rfind(key, 0) != 0) continue;
        std::istringstream fields(line.substr(key.size()));
        std::uint64_t kilobytes = 0;
        fields >> kilobytes;
        return kilobytes * 1024;
    }
    // Zero means the key was not found or the file could not be read.
    return 0;
}

} // namespace

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::uint64_t resident_bytes() { return status_kilobytes("VmRSS:"); }
std::uint64_t peak_resident_bytes() { return status_kilobytes("VmHWM:"); }

// Writing 5 makes the kernel set VmHWM back to the current resident size.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace bench
