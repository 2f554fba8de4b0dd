#pragma once
// The clip files of the mixdown benchmarks: `count` stereo 32-bit float WAV
// files at 48 kHz, each a tone of its own pitch with a little noise, written
// once into a fresh temporary folder and read once more so that every reader
// finds them in the page cache; removed with the object. `touch` gives every
// file a new modification time, a new version for the decoded-audio cache.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench {

class ClipFiles {
public:
    ClipFiles(int count, double seconds);
    ~ClipFiles();
    ClipFiles(const ClipFiles&) = delete;
    ClipFiles& operator=(const ClipFiles&) = delete;

    [[nodiscard]] const std::vector<std::filesystem::path>& paths() const { return paths_; }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    // Interleaved float bytes of one file once decoded, and of them all.
    [[nodiscard]] std::uint64_t decoded_bytes_each() const { return decoded_bytes_each_; }
    void touch() const;

private:
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> paths_;
    std::uint64_t decoded_bytes_each_ = 0;
};

} // namespace bench
