#pragma once
// One 32-bit float WAV file being written through libsndfile on a descriptor
// this class opens itself (O_CREAT | O_EXCL | O_CLOEXEC: an existing file is
// never replaced). Every write is checked against the frames given, because
// libsndfile reports a short write (a full disk, a file size limit) only by its
// count and its close answers success afterwards. While it is open the file
// holds an exclusive advisory lock (flock), so that the repair of files cut
// by a crash, run by another instance, leaves it alone. `finish` completes
// the header, checks the close and syncs the file; the destructor closes
// without finishing, so what a checkpoint wrote stays readable. One thread at
// a time.

#include "korvanel/float_wav/wav_file_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace korvanel::float_wav {

enum class FloatWavContainer : std::uint8_t {
    Wav,               // plain RIFF/WAVE, for files that stay far below 4 GiB
    Rf64AutoDowngrade, // RF64 past 4 GiB, plain RIFF/WAVE below (decided at finish)
};

class FloatWavFile {
public:
    [[nodiscard]] static std::expected<FloatWavFile, WavFileError> create_exclusive(const std::filesystem::path& path,
                                                                                    std::uint16_t channels,
                                                                                    std::uint32_t sample_rate,
                                                                                    FloatWavContainer container);
    FloatWavFile(FloatWavFile&& other) noexcept;
    FloatWavFile& operator=(FloatWavFile&& other) noexcept;
    FloatWavFile(const FloatWavFile&) = delete;
    FloatWavFile& operator=(const FloatWavFile&) = delete;
    ~FloatWavFile();

    // Appends the whole frames of interleaved `samples`; a write that takes
    // fewer frames fails (the file keeps what was written).
    std::expected<void, WavFileError> append(std::span<const float> samples);
    // Rewrites the header for the frames so far and flushes them to the disk.
    std::expected<void, WavFileError> checkpoint();
    // Starts writing the data to the disk without waiting, so that finishing
    // several files waits for their writes together. Advisory.
    void start_writeback() noexcept;
    // Writes the final header, closes the writer (checked), syncs and closes
    // the descriptor. Afterwards only `path` and the counters may be used.
    std::expected<void, WavFileError> finish();
    // Closes and removes the file.
    void discard() noexcept;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::uint16_t channels() const noexcept { return channels_; }
    [[nodiscard]] std::uint64_t frames_written() const noexcept { return frames_; }

private:
    FloatWavFile(std::filesystem::path path, void* sndfile, int fd, std::uint16_t channels) noexcept;
    void close() noexcept;

    std::filesystem::path path_;
    void* sndfile_ = nullptr; // SNDFILE*, kept out of this header
    int fd_ = -1;
    std::uint16_t channels_ = 1;
    std::uint64_t frames_ = 0;
};

// fsync of a folder, so that a file created, renamed or removed in it stays so.
[[nodiscard]] std::expected<void, WavFileError> sync_folder(const std::filesystem::path& folder);

} // namespace korvanel::float_wav
