#pragma once
// WAV files for the cache tests, written by libsndfile, and a codec that counts
// what the cache asks of the real decoder and resampler.

#include <sndfile.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"
#include "korvanel/audio_files/pcm_codec.hpp"

namespace korvanel::audio_files::testing {

// A stereo 16-bit WAV of `frames` frames whose left channel counts up.
inline std::filesystem::path write_wav(const daw::audio_graph::testing::TempFolder& folder, const std::string& name,
                                       int rate, std::size_t frames) {
    std::vector<int> interleaved(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = static_cast<int>((i % 30000) << 16);
        interleaved[2 * i + 1] = -interleaved[2 * i];
    }
    daw::audio_graph::testing::write_with_sndfile(folder, name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate,
                                                 interleaved);
    return folder.file(name);
}

struct CountingCodec {
    std::atomic<int> decodes{0};
    std::atomic<int> resamples{0};
    std::mutex mutex;
    std::vector<std::optional<std::string>> hints;

    PcmCodec codec() {
        return {[this](const std::filesystem::path& path, const std::optional<std::string>& hint) {
                    ++decodes;
                    {
                        std::lock_guard lock(mutex);
                        hints.push_back(hint);
                    }
                    return decode_to_pcm(path, hint);
                },
                [this](std::span<const float> samples, std::uint32_t from, std::uint32_t to, bool high_quality) {
                    ++resamples;
                    return resample_stereo(samples, from, to, high_quality);
                }};
    }
};

} // namespace korvanel::audio_files::testing
