#pragma once
// Audio files for the analysis tests, written by libsndfile as 32-bit float
// WAV, and a decoded-audio codec that counts its decodes, so a test can tell
// whether an analysis decoded its file or took a cached result.

#include <sndfile.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/audio_graph/testing/audio_file_fixtures.hpp"
#include "korvanel/audio_files/pcm_codec.hpp"

namespace korvanel::audio_clip::testing {

inline std::filesystem::path write_float_wav(const daw::audio_graph::testing::TempFolder& folder,
                                             const std::string& name, int rate, const std::vector<float>& samples) {
    daw::audio_graph::testing::write_float_with_sndfile(folder, name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate,
                                                       std::vector<double>(samples.begin(), samples.end()));
    return folder.file(name);
}

struct DecodeCounter {
    std::atomic<int> decodes{0};

    audio_files::PcmCodec codec() {
        audio_files::PcmCodec real = audio_files::audio_graph_codec();
        return {[this, decode = real.decode](const std::filesystem::path& path,
                                             const std::optional<std::string>& hint) {
                    ++decodes;
                    return decode(path, hint);
                },
                real.resample};
    }
};

} // namespace korvanel::audio_clip::testing
