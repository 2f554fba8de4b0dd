#pragma once
// The figures the editor-window benchmarks report: a percentile of timed
// samples and the machine's one-minute load, read with each figure because
// the machine is shared.

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <vector>

namespace bench {

// `fraction` 0.5 is the median, 1.0 the largest sample.
inline double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

inline double load_average() {
    std::ifstream file("/proc/loadavg");
    double one_minute = 0.0;
    file >> one_minute;
    return one_minute;
}

} // namespace bench
