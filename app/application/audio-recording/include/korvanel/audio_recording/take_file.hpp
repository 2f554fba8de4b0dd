#pragma once
// One take's WAV file in the "recordings" folder, written while the take is
// captured: 32-bit float, interleaved. The file is created exclusively (an
// existing file is never replaced; the number in its name moves on instead),
// checkpointed (header sizes rewritten, data flushed to the disk) so that a
// crash leaves a readable file, locked (flock) while it is open, and
// finalized with the file and the folder synced. One thread at a time; failures are values with the texts below.

#include "korvanel/audio_recording/recorded_take.hpp"

#include "korvanel/float_wav/float_wav_file.hpp"

#include "daw/audio_api/audio_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace korvanel::audio_recording {

inline constexpr std::string_view kRecordingsFolder = "recordings";

// "rec-{number}-{track id with every character but '-', ASCII digits and
// letters replaced by one '_'}".
[[nodiscard]] std::string take_file_stem(std::string_view track_id, std::uint64_t number);

class TakeWavFile {
public:
    // Creates "recordings" under `audio_folder` when missing and the file
    // named after `take_file_stem(track_id, number)`, or after the next free
    // number. "create {}: {}" or "create wav {}: {}".
    static std::expected<TakeWavFile, daw::audio_api::AudioError> create(const std::filesystem::path& audio_folder,
                                                                         std::string_view track_id,
                                                                         std::uint64_t number, std::uint16_t channels,
                                                                         std::uint32_t sample_rate);
    TakeWavFile(TakeWavFile&& other) noexcept;
    TakeWavFile& operator=(TakeWavFile&& other) noexcept;
    TakeWavFile(const TakeWavFile&) = delete;
    TakeWavFile& operator=(const TakeWavFile&) = delete;
    // Closes without finalizing: what was checkpointed stays readable.
    ~TakeWavFile();

    // Appends whole frames of interleaved samples. "write wav {}: {}".
    std::expected<void, daw::audio_api::AudioError> append(std::span<const float> samples);
    // Rewrites the header for the frames written so far and flushes them to
    // the disk. "finalize wav {}: {}".
    std::expected<void, daw::audio_api::AudioError> checkpoint();
    // Starts writing the data to the disk without waiting, so that the
    // finalize of several files waits for their writes together.
    void start_writeback() noexcept;
    // Completes the file; syncs it and its folder. A file without frames is
    // removed ("empty take for track {}"). "finalize wav {}: {}".
    std::expected<RecordedTakeFile, daw::audio_api::AudioError> finalize(const CapturedTake& take);
    // Completes a file whose writing failed: the header gives every whole
    // frame it holds and the take is marked truncated; a file without frames
    // is removed ("empty take for track {}"). "finalize wav {}: {}".
    std::expected<RecordedTakeFile, daw::audio_api::AudioError> finalize_cut_short(const CapturedTake& take);
    // Closes and removes the file.
    void discard();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::uint64_t frames_written() const noexcept { return file_.frames_written(); }

private:
    TakeWavFile(std::filesystem::path path, std::string file_name, float_wav::FloatWavFile file);

    std::filesystem::path path_;
    std::string file_name_;
    float_wav::FloatWavFile file_;
};

} // namespace korvanel::audio_recording
