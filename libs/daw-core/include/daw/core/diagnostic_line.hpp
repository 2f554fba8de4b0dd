#pragma once
// Diagnostics go to standard error as whole lines the caller has formatted
// (each ends with its own newline).

#include <cstdio>
#include <string_view>

namespace daw::core {

inline void print_diagnostic(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace daw::core
