#pragma once
// Test support: the left channel of a WAV file the engine or the offline
// render wrote, read through libsndfile; empty when it cannot be read.

#include <sndfile.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace korvanel::engine_worker::testing {

inline std::vector<float> read_left_channel(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    if (info.channels <= 0) {
        sf_close(file);
        return {};
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> left;
    for (sf_count_t f = 0; f < read; ++f) left.push_back(interleaved[static_cast<std::size_t>(f * info.channels)]);
    return left;
}

} // namespace korvanel::engine_worker::testing
