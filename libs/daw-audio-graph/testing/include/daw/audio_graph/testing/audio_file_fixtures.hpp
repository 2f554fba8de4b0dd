#pragma once
// Audio files written by the tests: PCM and FLAC through libsndfile, lossy
// formats through the ffmpeg command, each in a fresh temporary folder that is
// removed with the fixture.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace daw::audio_graph::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "daw-media-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens `name` for writing, lets `write` fill it and returns the file's bytes.
template <typename Write>
std::vector<std::uint8_t> write_sound_file(const TempFolder& folder, const std::string& name, int format,
                                           int channels, int rate, Write write) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    const auto path = folder.file(name);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "sf_open: " << sf_strerror(nullptr);
        return {};
    }
    write(file);
    sf_close(file);
    return read_bytes(path);
}

// Writes interleaved 32-bit integer frames; libsndfile keeps the top bits for
// narrower formats (a 24-bit sample v is written as v << 8, an 8-bit one as v << 24).
inline std::vector<std::uint8_t> write_with_sndfile(const TempFolder& folder, const std::string& name,
                                                    int format, int channels, int rate,
                                                    const std::vector<int>& interleaved) {
    return write_sound_file(folder, name, format, channels, rate, [&](SNDFILE* file) {
        sf_write_int(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()));
    });
}

inline std::vector<std::uint8_t> write_float_with_sndfile(const TempFolder& folder, const std::string& name,
                                                          int format, int channels, int rate,
                                                          const std::vector<double>& interleaved) {
    return write_sound_file(folder, name, format, channels, rate, [&](SNDFILE* file) {
        sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        sf_write_double(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()));
    });
}

// Encodes a sine of `seconds` at `rate` with the ffmpeg command; `codec_args`
// picks the codec, for example "-c:a libmp3lame -b:a 192k".
inline std::vector<std::uint8_t> encode_sine_with_ffmpeg(const TempFolder& folder, const std::string& name,
                                                         double frequency, int rate, int channels,
                                                         double seconds, const std::string& codec_args) {
    const auto path = folder.file(name);
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=" +
                                std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
                                ":duration=" + std::to_string(seconds) + "\" -ac " + std::to_string(channels) +
                                " " + codec_args + " \"" + path.string() + "\"";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << command;
        return {};
    }
    return read_bytes(path);
}

} // namespace daw::audio_graph::testing
