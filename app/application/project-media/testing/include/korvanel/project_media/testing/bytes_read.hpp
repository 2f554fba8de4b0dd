#pragma once
// How many bytes this process has read through read calls so far (the
// kernel's "rchar" count): the difference around an operation shows whether
// it read file contents. Test and benchmark support; Linux only.

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace korvanel::project_media::testing {

[[nodiscard]] inline std::optional<std::uint64_t> bytes_read_by_process() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return std::nullopt;
}

} // namespace korvanel::project_media::testing
