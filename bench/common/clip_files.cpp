/*
 * Builds the benchmark's audio files in the constructor and deletes their folder in the
 * destructor. The constructor synthesises each file block by block, then reads them all back. A
 * failure to create the folder or to create, write or finish a file aborts the process, so no
 * benchmark measures an incomplete set. `touch` changes timestamps alone and leaves the audio as
 * it is.
 */
#include "clip_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "korvanel/float_wav/float_wav_file.hpp"

namespace bench {

namespace fs = std::filesystem;

ClipFiles::ClipFiles(int count, double seconds) {
    constexpr std::uint32_t kRate = 48'000;
    std::string pattern = (fs::temp_directory_path() / "korvanel-mix-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name only
    // after this call.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    const auto frames = static_cast<std::uint64_t>(seconds * kRate);
    // Two channels of four-byte floats: one second is 48'000 * 2 * 4 = 384'000 bytes.
    decoded_bytes_each_ = frames * 2 * sizeof(float);
    std::vector<float> block(2 * kRate);
    std::uint32_t noise = 0x9E3779B9u;
    for (int t = 0; t < count; ++t) {
        const fs::path path = folder_ / ("track-" + std::to_string(t) + ".wav");
        auto file = korvanel::float_wav::FloatWavFile::create_exclusive(path, 2, kRate,
                                                                         korvanel::float_wav::FloatWavContainer::Wav);
        if (!file) std::abort();
        const double step = 2.0 * 3.14159265358979 * (110.0 + 37.0 * t) / kRate;
        for (std::uint64_t done = 0; done < frames; done += block.size() / 2) {
            const std::size_t n = std::min<std::uint64_t>(block.size() / 2, frames - done);
            for (std::size_t i = 0; i < n; ++i) {
                // A xorshift generator with a fixed non-zero seed: the noise is the same on each
                // run, yet differs between files because the state carries on from one to the
                // next.
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                const float tone = 0.3f * static_cast<float>(std::sin(step * static_cast<double>(done + i)));
                const float hiss = 0.05f * (static_cast<float>(noise) / 4294967296.0f - 0.5f);
                block[2 * i] = tone + hiss;
                block[2 * i + 1] = tone - hiss;
            }
            if (!file->append(std::span<const float>(block).first(2 * n))) std::abort();
        }
        if (!file->finish()) std::abort();
        paths_.push_back(path);
    }
    std::vector<char> buffer(1 << 20);
    for (const fs::path& path : paths_) {
        std::ifstream in(path, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
        }
    }
}

ClipFiles::~ClipFiles() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void ClipFiles::touch() const {
    // Keeps two calls within the same second apart: at second T they set T + 1 and T + 2.
    static int generation = 0;
    ++generation;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count() + generation;
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    for (const fs::path& path : paths_) ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace bench
